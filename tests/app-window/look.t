#!/usr/bin/perl
# The window's look, read back from the widgets and from the screen: each
# palette's colours on the chrome, the areas and the menus, sans type in
# menus and message boxes, the body size, paragraph spacing, lines kept
# near 75 characters, thin scrollbars on the right, a focus outline; the
# intensity as a chip and a stripe; the smallest window keeps the date and
# both areas whole, and nothing moves when the buttons' texts change.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::RealBin/lib", "$FindBin::RealBin/../../app/lib";
use Test::More;
use Image::Magick;
use WindowTest;
use Noctilog::Look qw(palette_names palette_colours);
use Noctilog::Options ();
use Noctilog::Intensity ();

start_xvfb();
my $home = tmp_home();
my $app = new_app();
my $mw = $app->mw;
my $w = $app->{w};
my ($dream, $interp) = $app->text_areas;
answer($app, { title => qr/^Enter passphrase$/, fill => ['pw', 'pw'], button => 'OK' });
run_ok($app, 'a new diary', sub { $app->new_database });
$dream->insert('end', 'word ' x 400);

# The colour on screen at a point of a widget (root coordinates).
sub screen_colour {
    my ($widget, $x, $y) = @_;
    my $shot = Image::Magick->new;
    $shot->Read("x:root");
    my @rgb = split /,/, $shot->Get(sprintf 'pixel[%d,%d]', $widget->rootx + $x, $widget->rooty + $y);
    return sprintf '#%02x%02x%02x', map { $_ >> 8 } @rgb[0 .. 2];
}
sub family { $mw->fontActual($_[0], '-family') }

# The contrast of two colours as the WCAG measures it (4.5 for body text).
sub contrast {
    my @l = sort { $b <=> $a } map {
        my @c = map { my $v = $_ / 65535; $v <= 0.04045 ? $v / 12.92 : (($v + 0.055) / 1.055)**2.4 } $mw->rgb($_);
        0.2126 * $c[0] + 0.7152 * $c[1] + 0.0722 * $c[2]
    } @_;
    return ($l[0] + 0.05) / ($l[1] + 0.05);
}

# Text and background pairs that read below 4.5, as "what: text on background".
sub unreadable {
    my @pairs = @_;
    return map { sprintf '%s: %s on %s (%.2f)', @$_, contrast(@$_[1, 2]) } grep { contrast(@$_[1, 2]) < 4.5 } @pairs;
}

$mw->geometry('1100x760+0+0');
pump($app) for 1 .. 3;
for my $name (palette_names()) {
    $app->options->choose_palette($name);
    $app->post_colors;
    pump($app) for 1 .. 3;
    my $p = palette_colours($name);
    my $file_menu = $w->{menus}{File};
    my ($bar_button) = @{ $w->{menu_buttons} };
    is_deeply([map { $_->cget('-background') } $mw, $w->{menubar}, $bar_button, $file_menu, $w->{status}],
        [($p->{bgcolor}) x 5], "$name: the chrome and the menus");
    is_deeply([map { $_->cget('-foreground') } $bar_button, $file_menu, $w->{status}],
        [($p->{fgcolor}) x 3], "$name: their text");
    is_deeply([$dream->cget('-background'), $dream->cget('-foreground'), $interp->cget('-background'),
        $interp->cget('-foreground')], [@$p{qw(quesbg quesfg interpbg interpfg)}], "$name: the two areas");
    is_deeply([$dream->cget('-highlightcolor'), $file_menu->cget('-activebackground'),
        $dream->cget('-selectbackground')], [($p->{accent}) x 3], "$name: focus, menu choice and selection in the accent");
    # What the screen shows: the dream area's margin and the window's chrome.
    is(screen_colour($dream, 6, $dream->height - 6), $p->{quesbg}, "$name: the dream area is drawn in its colour");
    is(screen_colour($w->{menubar}, $w->{menubar}->width - 4, 4), $p->{bgcolor}, "$name: and the menu bar in its");
    my $frame = $app->entry_text->interp_frame;
    is(screen_colour($frame, 0, int($frame->height / 2)), $p->{interpbg}, "$name: no edge left in another palette's colour");

    # The body text of both areas, every text of the search panel, the
    # marks and links of the areas and the glance window read against what
    # is behind them.
    my $panel = $app->search_panel;
    my $hits = $panel->hits;
    my ($paper, $ink) = ($hits->cget('-background'), $hits->cget('-foreground'));
    my $chosen = $hits->tagCget('chosen', '-background');
    my ($count_label) = grep { $_->isa('Tk::Label') && ($_->cget('-textvariable') // 0) == \$panel->{count_text} }
        $panel->frame->children;
    my $glance = $app->years_at_a_glance;
    my $canvas = $app->{glance}{canvas};
    my @glance_texts = map { ["glance text '" . $canvas->itemcget($_, '-text') . "'", $canvas->itemcget($_, '-fill'),
        $canvas->cget('-background')] } grep { $canvas->type($_) eq 'text' } $canvas->find('all');
    is_deeply([unreadable(
        ['dream', $dream->cget('-foreground'), $dream->cget('-background')],
        ['interpretation', $interp->cget('-foreground'), $interp->cget('-background')],
        ['hit', $ink, $paper], ['hit date', $hits->tagCget('date', '-foreground'), $paper],
        ['message', $hits->tagCget('message', '-foreground'), $paper],
        ['chosen hit', $ink, $chosen], ['chosen hit date', $hits->tagCget('date', '-foreground'), $chosen],
        ['search field', $panel->field->cget('-foreground'), $panel->field->cget('-background')],
        ['tag list', $panel->tag_list->cget('-foreground'), $panel->tag_list->cget('-background')],
        ['count', $count_label->cget('-foreground'), $count_label->cget('-background')],
        ['marked word', $dream->cget('-foreground'), $dream->tagCget('search_hit', '-background')],
        ['quote link', $interp->tagCget('quotecolor', '-foreground'), $interp->cget('-background')],
        ['date link', $interp->tagCget('active_date', '-foreground'), $interp->cget('-background')],
        @glance_texts)], [], "$name: the areas, the panel, the marks, the links and the glance read at 4.5 or more");
    cmp_ok(scalar @glance_texts, '>=', 20, "$name: the glance's texts were found");
    $glance->destroy;
}

# Type: sans in menus, buttons and the areas, the body at 13 points.
is_deeply([map { family($_->cget('-font')) }
    $w->{menu_buttons}[0], $w->{menus}{File}, $w->{dream_intensity}, $w->{date_entry}, $dream],
    [('DejaVu Sans') x 5], 'menus, buttons, the date and the areas in the sans family');
is($mw->fontActual($dream->cget('-font'), '-size'), $mw->fontActual('{DejaVu Sans} 13', '-size'), 'the body at 13 points');
cmp_ok($dream->cget('-spacing3'), '>', 0, 'paragraphs spaced');
my $message_family;
answer($app, { text => qr/^Plain words$/m, button => 'OK', before => sub {
    my ($label) = grep { ($_->cget('-text') // '') eq 'Plain words' } WindowTest::_descendants($_[0], 'Tk::Label');
    $message_family = family($label->cget('-font'));
} });
run_ok($app, 'a message box', sub { $app->communicate('Plain words', ['OK']) });
is($message_family, 'DejaVu Sans', 'a message box in the sans family, not serif');

# Lines near 75 characters however wide the window; thin scrollbars on the
# right; a focus outline.
for my $width (700, 1100, 1600) {
    $mw->geometry("${width}x760");
    pump($app) for 1 .. 3;
    my $line = ($dream->width - 2 * $dream->cget('-padx')) / $dream->fontMeasure($dream->cget('-font'), 'n');
    cmp_ok($line, '<=', 80, "at $width pixels a line holds at most 80 characters");
    cmp_ok($line, '>=', $width >= 1100 ? 70 : 40, 'and uses the room there is') ;
}
my $bar = $app->entry_text->dream_frame->Subwidget('yscrollbar');
ok($bar->ismapped && $bar->rootx > $dream->rootx + $dream->width / 2, 'the scrollbar is on the right');
cmp_ok($bar->width, '<=', 12, 'and thin');
cmp_ok($dream->cget('-highlightthickness'), '>=', 2, 'the areas draw a focus outline');
is($w->{menu_buttons}[0]->cget('-relief'), 'flat', 'flat menu buttons');

# The intensity: a chip on its button, a stripe beside the dream; the
# dream keeps the palette's colours.
my $o = $app->options;
my @chips;
for my $i (1 .. Noctilog::Intensity::last_intensity()) {
    $w->{dream_intensity}->cget('-menu')->invoke((Noctilog::Intensity::intensity_names())[$i]);
    pump($app);
    my $want = join ',', map { $_ >> 8 } $mw->rgb($o->{dreamfg}[$i]);
    push @chips, "$i: chip " . join(',', $app->intensity_button->chip->get(6, 6)) . " stripe " . $app->intensity_button->stripe->cget('-background')
        . " (want $want, $o->{dreamfg}[$i])";
    $chips[-1] = 'ok' if join(',', $app->intensity_button->chip->get(6, 6)) eq $want && $app->intensity_button->stripe->cget('-background') eq $o->{dreamfg}[$i];
}
is_deeply(\@chips, [('ok') x Noctilog::Intensity::last_intensity()], 'each intensity: its colour on the chip and the stripe');
$w->{dream_intensity}->cget('-menu')->invoke('Nightmare');
pump($app);
is($app->intensity_button->stripe->cget('-background'), $o->{dreamfg}[8], 'the stripe in the intensity colour');
cmp_ok($app->intensity_button->stripe->width, '<=', 6, 'and thin');
is($dream->cget('-background'), $o->{quesbg}, 'the dream area is not flooded');

# Nothing moves when the intensity or the back button change their text.
my $places = sub { join ' ', map { $_->x . '+' . $_->width } @{$w}{qw(date_entry dream_intensity)} };
my $before = $places->();
$w->{dream_intensity}->cget('-menu')->invoke('Transcendent');
$app->back_button->for_search;
pump($app);
is($places->(), $before, 'the date and the intensity stay where they were');
$app->back_button->reset;

# Every window the diary opens has a title of its own.
$app->$_ for qw(help_overview help_search help_insert_image years_at_a_glance);
$w->{date_entry}->popup;
pump($app);
my @tops = grep { $_->isa('Tk::Toplevel') } $mw->children, map { $_->children } $mw->children;
my @untitled = map { $_->PathName . ' ' . ($_->title // '') }
    grep { ($_->title // '') =~ /^(?:|toplevel\d*|look(?:\.t)?)$/i } @tops;
cmp_ok(scalar @tops, '>=', 5, 'help, glance and calendar windows are open');
is_deeply(\@untitled, [], 'each with a title');
$_->destroy for grep { Tk::Exists($_) } @tops;
pump($app);

# The smallest window: the date whole, both areas and the status line shown.
$mw->geometry('300x200');
pump($app) for 1 .. 3;
is_deeply([$mw->width, $mw->height], [480, 360], 'the window goes no smaller than 480x360');
cmp_ok($w->{date_entry}->width, '>=', $w->{date_entry}->reqwidth, 'the date is not cut');
cmp_ok($_->height, '>=', 60, 'an area keeps 60 pixels') for $w->{dream_pane}, $app->entry_text->interp_frame;
cmp_ok($w->{status}->y + $w->{status}->height, '<=', $mw->height, 'the status line is shown');

done_testing;
