#!/usr/bin/perl
# The Config and Help menus: colour schemes, passphrase change, the help
# windows and the About message.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::RealBin/lib", "$FindBin::RealBin/../../app/lib";
use Test::More;
use WindowTest;
use Noctilog::Options ();

start_xvfb();
my $home = tmp_home();
my $app = new_app();
my $o = $app->options;
my ($dream, $interp) = $app->text_areas;

# Appearance: a palette or a font shows at once; Cancel brings back what
# was there, OK keeps and saves it.
sub in_dialog {
    my ($class, $text) = @_;
    return sub {
        my ($top) = @_;
        my ($w) = grep { !defined $text || ($_->cget('-text') // '') eq $text } WindowTest::_descendants($top, $class);
        return $w;
    };
}
my @shown;
my $choose_dark = sub {
    my ($top) = @_;
    in_dialog('Tk::Radiobutton', 'Dark')->($top)->invoke;
    push @shown, $app->mw->cget('-background'), $interp->cget('-background');
};
answer($app, { title => qr/^Appearance$/, button => 'Cancel', before => $choose_dark });
run_ok($app, 'the dark palette, cancelled', sub { $app->color_scheme });
is_deeply(\@shown, ['#26272b', '#212226'], 'the palette shows while the dialog is open');
is($app->mw->cget('-background'), '#f2f2f0', 'Cancel brings back the light palette');
is($o->{palette}, 'light', 'and its name');
@shown = ();
answer($app, { title => qr/^Appearance$/, button => 'OK', before => $choose_dark });
run_ok($app, 'the dark palette, kept', sub { $app->color_scheme });
is($interp->cget('-background'), '#212226', 'OK keeps it');
like(do { local (@ARGV, $/) = "$home/.diarydb"; <> }, qr/'palette' => 'dark'/, 'and saves it');

# The font: family and size from their menus.
answer($app, { title => qr/^Appearance$/, button => 'OK', before => sub {
    my ($top) = @_;
    my ($size) = grep { grep { $_ eq '16' } map { ref $_ ? $_->[0] : $_ } @{ $_->cget('-options') } }
        WindowTest::_descendants($top, 'Tk::Optionmenu');
    $size->setOption(16);
} });
run_ok($app, 'a larger font', sub { $app->color_scheme });
is($dream->fontActual($dream->cget('-font'), '-size'), $dream->fontActual('{DejaVu Sans} 16', '-size'),
    'the text areas take the size');
is($o->{'ui-font'}, '{DejaVu Sans} 13', 'menus and dialogs a smaller one');
like(do { local (@ARGV, $/) = "$home/.diarydb"; <> }, qr/'main-font' => '\{DejaVu Sans\} 16'/, 'saved');

# Colours one by one: the toolkit's colour chooser; a colour chosen shows
# and makes the palette a custom one, Cancel leaves the option as it was.
sub pick_colour {
    my ($label, $option, $colour) = @_;
    my $button = $app->mw->Button(-text => $label);
    answer($app, defined $colour
        ? { title => qr/^\Q$label\E$/, fill => [$colour], button => 'Accept',
            after_fill => sub { $_[1]->focus; $_[1]->eventGenerate('<KeyPress>', -keysym => 'Return') } }
        : { title => qr/^\Q$label\E$/, button => 'Cancel' });
    my $chosen = run_ok($app, "$label: " . ($colour // 'cancelled'), sub { $app->setColor($button, $option) });
    $button->destroy;
    return $chosen;
}
ok(pick_colour('Interpretation text', 'interpfg', 'red'), 'a colour is chosen');
is(lc $o->{interpfg}, '#ffff00000000', 'and stored at once');
ok(!pick_colour('Interpretation text', 'interpfg', undef), 'Cancel chooses nothing');
is(lc $o->{interpfg}, '#ffff00000000', 'and leaves it');
pick_colour('Intensity colour', 'dreamfg', 'green');
is(scalar @{ $o->{dreamfg} }, 10, 'an intensity colour list stays ten colours long');
like($o->{dreamfg}[5], qr/^#[0-9a-f]{12}$/i, 'the colour goes to the intensity shown (Average)');
is($o->{dreamfg}[8], 'purple', 'the other intensities keep theirs');
$app->default_color_scheme;

# Every dialog wears the diary's colours: the colour chooser, the
# passphrase questions, Go to date and the Quit question.
$o->{bgcolor} = 'DarkOrange';
$o->{fgcolor} = 'navy';
my @worn;
my $look = sub {
    my ($top) = @_;
    my @labels = WindowTest::_descendants($top, 'Tk::Label');
    push @worn, [$top->title, $top->cget('-background'),
        (grep { $_->cget('-background') ne 'DarkOrange' || $_->cget('-foreground') ne 'navy' } @labels) ? 'a label differs' : 'labels alike'];
};
my $chooser_button = $app->mw->Button(-text => 'Window text');
answer($app, { title => qr/^Window text$/, button => 'Cancel', before => $look });
run_ok($app, 'the colour chooser', sub { $app->setColor($chooser_button, 'fgcolor') });
$chooser_button->destroy;
answer($app, { title => qr/^Enter passphrase$/, fill => ['pw', 'pw'], button => 'OK', before => $look });
run_ok($app, 'the new passphrase', sub { $app->new_database });
answer($app, { title => qr/^Enter Date$/, button => 'Cancel', before => $look });
run_ok($app, 'go to date', sub { $app->get_date_goto_dream });
answer($app, { title => qr/^Save changes\?$/, button => 'Cancel', before => $look });
run_ok($app, 'the Quit question', sub { $app->quit_button });
answer($app, { text => qr/save the current database/, button => 'No', before => $look },
    { title => qr/pass-phrase/, button => 'Cancel', before => $look });
run_ok($app, 'the passphrase of a file', sub { $app->open_database("$home/.diarydb") });
is_deeply(\@worn, [map { [$_, 'DarkOrange', 'labels alike'] } 'Window text', 'Enter passphrase',
    'Enter Date', 'Save changes?', 'Noctilog', 'Please enter your pass-phrase'], 'every dialog wears the diary colours');
$app->default_color_scheme;

# Change Passphrase: two empty entries give the empty passphrase.
answer($app, { text => qr/save the current database/, button => 'No' },
    { title => qr/^Enter passphrase$/, fill => ['first', 'first'], button => 'OK' });
run_ok($app, 'new database', sub { $app->new_database });
answer($app, { title => qr/^Enter passphrase$/, fill => ['', ''], button => 'OK' });
run_ok($app, 'change passphrase', sub { $app->change_passphrase });
is($app->diary->passphrase, '', 'two empty entries set the empty passphrase');
answer($app, { title => qr/^Enter passphrase$/, button => 'Cancel' });
run_ok($app, 'change passphrase, cancelled', sub { $app->change_passphrase });
is($app->diary->passphrase, '', 'Cancel keeps the passphrase and the program');

# Help windows: each a window of its own with its text; About is a message.
my %help = (help_overview => qr/^This software allows the user to create a diary of dreams/,
    help_search => qr/Active-Quote style/, help_insert_image => qr/Add image from file/);
for my $command (sort keys %help) {
    my $top = $app->$command;
    $app->mw->update;
    my ($frame) = $top->children;
    like($frame->Subwidget('scrolled')->get('1.0', 'end'), $help{$command}, "$command shows its text");
    is($frame->Subwidget('scrolled')->cget('-background'), $o->{quesbg}, "$command on the dream area's colours");
}
answer($app, { text => qr/^Noctilog$/m, button => 'OK' });
run_ok($app, 'About', sub {
    my $help = $app->{w}{menus}{Help};
    $help->invoke($help->index('About'));
});

# Edit menu: Copy, Paste and Undo reach the active text area as its keys.
type_into($app, $dream, qw(a b c));
$dream->tagAdd('sel', '1.0', '1.2');
my $edit = $app->{w}{menus}{Edit};
$edit->invoke($edit->index('Copy'));
WindowTest::pump($app);
$dream->tagRemove('sel', '1.0', 'end');
$dream->markSet('insert', 'end');
$edit->invoke($edit->index('Paste'));
WindowTest::pump($app);
is($dream->get('1.0', 'end - 1 char'), 'abcab', 'Edit > Copy and Paste work on the active area');
$edit->invoke($edit->index('Undo'));
WindowTest::pump($app);
is($dream->get('1.0', 'end - 1 char'), 'abc', 'Edit > Undo takes the paste back');

# Reset all options empties the history.
$o->{'file-history'} = ['/somewhere/db'];
$app->reset_all;
is_deeply($o->{'file-history'}, [], 'Reset all options empties the history');
is($o->{interpbg}, '#fafaf8', 'and resets the colours');

done_testing;
