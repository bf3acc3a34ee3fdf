package Noctilog::UI::Glance;
# "Years at a glance": one year's days as a calendar in the entries'
# colours, the entries of each month and the words of the year. A click on
# a day with an entry shows that entry in the main window; the arrows (or
# the Left and Right keys) go to the year before or after.
use strict;
use warnings;
use Tk;
use Noctilog::Dates qw(todays_date);
use Noctilog::UI::Dialogs ();
use Noctilog::UI::Theme ();
use Noctilog::Glance qw(years_with_entries year_calendar top_words_by_year day_colours
                        date_label MONTH_NAMES);

my $CELL = 16;
my $STEP = $CELL + 3;
my ($LEFT, $TOP) = (44, 22);
my $BARS = 90;          # height of the months' bars

sub years_at_a_glance {
    my ($app) = @_;
    return unless $app->has_database;
    $app->commit_shown_entry;
    my $g = $app->{glance} ||= {};
    $g->{words} = top_words_by_year($app->diary->word_index, 12);
    unless ($g->{top} && Tk::Exists($g->{top})) {
        $app->_build_glance($g);
    }
    $g->{top}->deiconify;
    $g->{top}->raise;
    $app->show_glance_year(substr($app->diary->current_date // todays_date(), 0, 4));
    return $g->{top};
}

sub _build_glance {
    my ($app, $g) = @_;
    my $o = $app->options;
    my @colours = (-background => $o->{bgcolor}, -foreground => $o->{fgcolor});
    my $top = $g->{top} = $app->mw->Toplevel(-title => 'Years at a glance', -background => $o->{bgcolor});
    my $row = $top->Frame(-background => $o->{bgcolor})->pack(-fill => 'x', -pady => 4);
    $g->{prev} = $row->Button(-text => '<', -width => 3, @colours, -command => sub { $app->glance_step(-1) })
        ->pack(-side => 'left', -padx => 8);
    $g->{title} = $row->Label(-font => $o->{'date-font'}, @colours)->pack(-side => 'left', -expand => 1);
    $g->{next} = $row->Button(-text => '>', -width => 3, @colours, -command => sub { $app->glance_step(1) })
        ->pack(-side => 'right', -padx => 8);
    my $canvas = $g->{canvas} = $top->Canvas(-width => $LEFT + 54 * $STEP, -height => $TOP + 7 * $STEP + $BARS + 40,
        -background => $o->{interpbg}, -highlightthickness => 0)->pack(-padx => 8);
    $canvas->bind('entry', '<ButtonRelease-1>' => sub {
        my ($tag) = grep { /^d\d{8}\z/ } $canvas->gettags('current');
        $app->glance_show_entry(substr $tag, 1) if $tag;
    });
    $g->{words_label} = $top->Label(-justify => 'left', -wraplength => $LEFT + 54 * $STEP, -anchor => 'w', @colours)
        ->pack(-fill => 'x', -padx => 8, -pady => 6);
    $top->Button(-text => 'Close', @colours, -command => sub { $top->destroy })->pack(-pady => 4);
    $top->bind('<Left>' => sub { $app->glance_step(-1) });
    $top->bind('<Right>' => sub { $app->glance_step(1) });
    Noctilog::UI::Dialogs::closes_with_escape($top);
}

# The year before or after, within the years that have entries.
sub glance_step {
    my ($app, $by) = @_;
    my $g = $app->{glance};
    my @years = years_with_entries($app->diary->entries) or return;
    my $year = $g->{year} + $by;
    return if $year < $years[0] || $year > $years[-1];
    $app->show_glance_year($year);
}

sub show_glance_year {
    my ($app, $year) = @_;
    my $g = $app->{glance};
    my $o = $app->options;
    my $canvas = $g->{canvas};
    my @years = years_with_entries($app->diary->entries);
    $g->{year} = $year;
    my $cal = year_calendar($app->diary->entries, $year);
    $g->{title}->configure(-text => "$year: $cal->{entries} " . ($cal->{entries} == 1 ? 'entry' : 'entries'));
    $g->{prev}->configure(-state => @years && $year > $years[0] ? 'normal' : 'disabled');
    $g->{next}->configure(-state => @years && $year < $years[-1] ? 'normal' : 'disabled');
    $canvas->delete('all');
    my @months = MONTH_NAMES;
    # Text in the palette's ink; a day without an entry a shade off the paper.
    my @ink = (-fill => $o->{interpfg});
    my $empty = Noctilog::UI::Theme::mix($canvas, $o->{interpbg}, $o->{interpfg}, 0.1);
    for my $day (@{ $cal->{days} }) {
        my $x = $LEFT + $day->{week} * $STEP;
        my $y = $TOP + $day->{weekday} * $STEP;
        $canvas->createText($x, $TOP - 4, -text => $day->{month_label}, -anchor => 'sw', @ink) if $day->{month_label};
        my ($fill, $line) = day_colours($day->{intensity}, $o);
        $canvas->createRectangle($x, $y, $x + $CELL, $y + $CELL,
            defined $fill ? (-fill => $fill, -outline => $line, -width => 2, -tags => ['entry', "d$day->{date}"])
                          : (-fill => $empty, -outline => $empty, -tags => ['empty', "d$day->{date}"]));
    }
    # The entry the main window shows.
    my $shown = $app->diary->current_date // '';
    if (my ($day) = grep { $_->{date} eq $shown } @{ $cal->{days} }) {
        my ($x, $y) = ($LEFT + $day->{week} * $STEP, $TOP + $day->{weekday} * $STEP);
        $canvas->createRectangle($x - 3, $y - 3, $x + $CELL + 3, $y + $CELL + 3, -outline => $o->{interpfg},
            -width => 2, -tags => ['shown']);
    }
    for my $row ([0, 'Mon'], [2, 'Wed'], [4, 'Fri']) {
        $canvas->createText(4, $TOP + $row->[0] * $STEP + $CELL / 2, -text => $row->[1], -anchor => 'w', @ink);
    }
    # Entries per month as bars below the calendar.
    my $base = $TOP + 7 * $STEP + $BARS + 10;
    my $width = 54 * $STEP / 12;
    my $most = 1;
    $_ > $most and $most = $_ for @{ $cal->{months} };
    for my $m (0 .. 11) {
        my $count = $cal->{months}[$m];
        my $x = $LEFT + $m * $width;
        my $h = int(($BARS - 16) * $count / $most);
        $canvas->createRectangle($x + 6, $base - $h, $x + $width - 6, $base, -fill => $o->{bgcolor}, -outline => '');
        $canvas->createText($x + $width / 2, $base - $h - 2, -text => $count, -anchor => 's', -tags => ['month-count'], @ink);
        $canvas->createText($x + $width / 2, $base + 2, -text => substr($months[$m], 0, 3), -anchor => 'n', @ink);
    }
    my $words = $g->{words}{$year} || [];
    $g->{words_label}->configure(-text => 'Words of the year: '
        . (@$words ? join(', ', map { "$_->[0] ($_->[1])" } @$words) : 'none yet'));
}

# A day clicked in the calendar: its entry in the main window, as the date
# field shows a date.
sub glance_show_entry {
    my ($app, $date) = @_;
    return unless $app->diary->has_entry($date);
    $app->access_dream($date);
    $app->{glance}{top}->configure(-title => 'Years at a glance: ' . date_label($date));
    $app->show_glance_year($app->{glance}{year});
}

1;
