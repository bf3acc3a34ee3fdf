package Noctilog::UI::DateEntry;
# A read-only date field with a drop-down calendar. It keeps the contract
# of Tk::DateEntry (which is not packaged here): -parsecmd turns the
# field's text into (year, month, day), -formatcmd turns (year, month, day)
# into the text, and -configcmd is called for every day cell of the
# calendar so that the caller can colour it.
use strict;
use warnings;
use Tk;
use Tk::Frame;
use POSIX qw(mktime floor);
use base qw(Tk::Frame);

Construct Tk::Widget 'DateEntry';

my @DAY_NAMES = qw(S M Tu W Th F S);
my @MONTH_NAMES = qw(January February March April May June July
    August September October November December);

my $ARROW_XBM = <<'XBM';
#define darrow_width 9
#define darrow_height 5
static unsigned char darrow_bits[] = {
   0xff, 0x01, 0xfe, 0x00, 0x7c, 0x00, 0x38, 0x00, 0x10, 0x00};
XBM

sub Populate {
    my ($w, $args) = @_;
    $w->SUPER::Populate($args);
    my $entry = $w->Entry(-state => 'readonly', -takefocus => 1)
        ->pack(-side => 'left', -fill => 'both', -expand => 1);
    my $arrow = $w->Bitmap(-data => $ARROW_XBM);
    my $button = $w->Button(-image => $arrow, -takefocus => 0,
        -command => sub { $w->popup })
        ->pack(-side => 'left', -fill => 'y');
    $w->Advertise(entry => $entry, arrow => $button);

    $w->ConfigSpecs(
        -parsecmd        => ['CALLBACK', undef, undef, \&default_parse],
        -formatcmd       => ['CALLBACK', undef, undef, \&default_format],
        -configcmd       => ['CALLBACK', undef, undef, undef],
        -boxbackground   => ['PASSIVE', undef, undef, undef],
        -todaybackground => ['PASSIVE', undef, undef, undef],
        -font            => [[$entry, 'PASSIVE'], 'font', 'Font', undef],
        -background      => [[$w, $entry, $button], 'background', 'Background', undef],
        -foreground      => [[$entry, $button], 'foreground', 'Foreground', undef],
        -state           => [$entry, undef, undef, 'readonly'],
        -disabledbackground => [$entry],
        -disabledforeground => [$entry],
        -readonlybackground => [$entry],
        -textvariable    => [$entry],
        -width           => [$entry],
        -justify         => [$entry],
        DEFAULT          => [$entry],
    );

    # The standard keys of the field: a day, a week, a month, a year.
    my %moves = (
        '<Up>'                 => [1, 0, 0],
        '<Down>'               => [-1, 0, 0],
        '<Shift-Up>'           => [7, 0, 0],
        '<Shift-Down>'         => [-7, 0, 0],
        '<Control-Up>'         => [0, 1, 0],
        '<Prior>'              => [0, 1, 0],
        '<Control-Down>'       => [0, -1, 0],
        '<Next>'               => [0, -1, 0],
        '<Shift-Control-Up>'   => [0, 0, 1],
        '<Shift-Control-Down>' => [0, 0, -1],
    );
    for my $key (keys %moves) {
        my $move = $moves{$key};
        $entry->bind($key => sub { $w->move_date(@$move); Tk->break });
    }
    $entry->bind('<Return>' => sub { $w->popup; Tk->break });
    $entry->bind('<ButtonRelease-1>' => sub { $w->popup });
    return $w;
}

sub default_parse {
    my ($text) = @_;
    return unless defined $text && $text =~ m{^\s*(\d{4})[-/](\d\d?)[-/](\d\d?)\s*$};
    return ($1, $2 + 0, $3 + 0);
}

sub default_format {
    my ($y, $m, $d) = @_;
    return sprintf('%04d/%02d/%02d', $y, $m, $d);
}

sub _text {
    my ($w) = @_;
    my $var = $w->cget('-textvariable');
    return $var ? $$var : $w->Subwidget('entry')->get;
}

sub _set_text {
    my ($w, $text) = @_;
    return unless defined $text;
    my $var = $w->cget('-textvariable');
    if ($var) { $$var = $text; return }
    my $entry = $w->Subwidget('entry');
    my $state = $entry->cget('-state');
    $entry->configure(-state => 'normal');
    $entry->delete(0, 'end');
    $entry->insert(0, $text);
    $entry->configure(-state => $state);
}

# The date the field shows, through the caller's parse command; today when
# the field is empty.
sub current_date {
    my ($w) = @_;
    my $text = $w->_text;
    if (defined $text && $text =~ /\S/) {
        my @ymd = $w->Callback(-parsecmd => $text);
        return @ymd if @ymd == 3;
    }
    my @now = localtime;
    return ($now[5] + 1900, $now[4] + 1, $now[3]);
}

# Shows (year, month, day) through the caller's format command. The month
# and the day are passed as two characters, blank-padded, as the calendar
# of Tk::DateEntry does.
sub choose_date {
    my ($w, $y, $m, $d) = @_;
    my $text = $w->Callback(-formatcmd => $y, sprintf('%2d', $m), sprintf('%2d', $d));
    $w->_set_text($text);
}

sub days_in_month {
    my ($y, $m) = @_;
    return 29 if $m == 2 && ($y % 4 == 0 && ($y % 100 != 0 || $y % 400 == 0));
    return (31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31)[$m - 1];
}

# Date arithmetic for the keys: days through the calendar, months and years
# keeping the day where the target month has it, else its last day.
sub shift_date {
    my ($y, $m, $d, $days, $months, $years) = @_;
    if ($days) {
        my @t = localtime(mktime(0, 0, 12, $d + $days, $m - 1, $y - 1900));
        return ($t[5] + 1900, $t[4] + 1, $t[3]);
    }
    my $index = $y * 12 + ($m - 1) + $months + 12 * $years;
    my ($ny, $nm) = (floor($index / 12), $index % 12 + 1);
    my $last = days_in_month($ny, $nm);
    return ($ny, $nm, $d > $last ? $last : $d);
}

sub move_date {
    my ($w, @move) = @_;
    my @ymd = $w->current_date;
    $w->choose_date(shift_date(@ymd, @move));
}

sub popup {
    my ($w) = @_;
    return if $w->{calendar} && Tk::Exists($w->{calendar});
    my ($y, $m) = $w->current_date;
    my $top = $w->Toplevel(-relief => 'raised', -borderwidth => 1, -title => 'Calendar');
    $top->withdraw;
    $top->overrideredirect(1);
    $w->{calendar} = $top;
    $w->{shown} = [$y, $m];
    my $bg = $w->cget('-boxbackground');
    $top->configure(-background => $bg) if defined $bg;

    my $head = $top->Frame->pack(-fill => 'x');
    my $title = $head->Label(-width => 16);
    my @steps = (['<<', 0, -1], ['<', -1, 0], ['>', 1, 0], ['>>', 0, 1]);
    for my $i (0 .. $#steps) {
        my ($label, $months, $years) = @{ $steps[$i] };
        my $b = $head->Button(-text => $label, -padx => 2, -pady => 0,
            -command => sub { $w->_turn($months, $years) });
        $b->grid(-row => 0, -column => $i < 2 ? $i : $i + 1);
    }
    $title->grid(-row => 0, -column => 2, -sticky => 'ew');
    $head->gridColumnconfigure(2, -weight => 1);
    $w->{title} = $title;

    my $grid = $top->Frame->pack;
    $grid->Label(-text => $DAY_NAMES[$_])->grid(-row => 0, -column => $_) for 0 .. 6;
    my @cells;
    for my $row (1 .. 6) {
        for my $col (0 .. 6) {
            my $cell = $grid->Button(-width => 2, -padx => 1, -pady => 1, -relief => 'flat');
            $cell->grid(-row => $row, -column => $col);
            push @cells, $cell;
        }
    }
    $w->{cells} = \@cells;
    $w->_fill;

    $top->bind('<Escape>' => sub { $w->popdown });
    # The binding fires for presses on the calendar's own buttons too: the
    # event belongs to the widget pressed, handed in as the first argument.
    $top->bind('<ButtonPress>' => sub { $w->_press_outside($_[0]) });
    my $entry = $w->Subwidget('entry');
    $top->geometry(sprintf('+%d+%d', $entry->rootx, $entry->rooty + $entry->height));
    $top->deiconify;
    $top->raise;
    $top->waitVisibility;
    $top->grab;
    $top->focus;
}

sub popdown {
    my ($w) = @_;
    my $top = delete $w->{calendar};
    return unless $top && Tk::Exists($top);
    $top->grabRelease;
    $top->destroy;
    $w->Subwidget('entry')->focus;
}

sub calendar { $_[0]{calendar} }

# A press outside the calendar closes it (the grab sends every press here).
sub _press_outside {
    my ($w, $pressed) = @_;
    my $top = $w->{calendar} or return;
    my $e = $pressed->XEvent or return;
    my ($x, $y) = ($e->X, $e->Y);
    my $inside = $x >= $top->rootx && $x < $top->rootx + $top->width
        && $y >= $top->rooty && $y < $top->rooty + $top->height;
    $w->popdown unless $inside;
}

sub _turn {
    my ($w, $months, $years) = @_;
    my ($y, $m) = @{ $w->{shown} };
    ($y, $m) = shift_date($y, $m, 1, 0, $months, $years);
    $w->{shown} = [$y, $m];
    $w->_fill;
}

sub _fill {
    my ($w) = @_;
    my ($y, $m) = @{ $w->{shown} };
    $w->{title}->configure(-text => "$MONTH_NAMES[$m - 1] $y");
    my $first = (localtime(mktime(0, 0, 12, 1, $m - 1, $y - 1900)))[6];
    my $last = days_in_month($y, $m);
    my @today = localtime;
    my $bg = $w->cget('-boxbackground');
    my $today_bg = $w->cget('-todaybackground');
    my $cells = $w->{cells};
    for my $i (0 .. $#$cells) {
        my $cell = $cells->[$i];
        my $day = $i - $first + 1;
        if ($day < 1 || $day > $last) {
            $cell->configure(-text => '', -state => 'disabled', -command => undef,
                -relief => 'flat', defined $bg ? (-background => $bg) : ());
            next;
        }
        $cell->configure(-text => $day, -state => 'normal', -relief => 'flat',
            -command => sub { $w->popdown; $w->choose_date($y, $m, $day) });
        if (defined $today_bg && $y == $today[5] + 1900 && $m == $today[4] + 1 && $day == $today[3]) {
            $cell->configure(-background => $today_bg);
        }
        $w->Callback(-configcmd => -date => [$day, $m, $y], -widget => $cell,
            -datewidget => $w) if $w->cget('-configcmd');
    }
}

# The day cell showing a day of the month on display (for tests and keys).
sub day_cell {
    my ($w, $day) = @_;
    my ($y, $m) = @{ $w->{shown} || return };
    for my $cell (@{ $w->{cells} }) {
        return $cell if $cell->cget('-text') eq $day;
    }
    return;
}

1;
