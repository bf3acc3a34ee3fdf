package XInput;
# Driving the diary as a person does: the program in its own process, and
# only real X input (xdotool) and the X selection (xclip) to reach it.
use strict;
use warnings;
use Exporter 'import';
use POSIX ();
use Test::More ();

our @EXPORT = qw(start_diary xdo window_named window_gone settle wait_exit quit_diary
    shown_text open_from_file_menu type_new_passphrase type_passphrase begin_diary
    save_as_typed go_to_date_typed start_saved_diary other_window_named window_named_within
    from_menu bottom_buttons window_geometry start_begun_diary);

# Starts the diary (diary.pl, or the packed program NOCTILOG_PROGRAM names)
# with its output in $log; returns its pid.
sub start_diary {
    my ($root, $log) = @_;
    my $pid = fork // die "fork: $!";
    if ($pid == 0) {
        open STDOUT, '>>', $log;
        open STDERR, '>&', \*STDOUT;
        my @program = $ENV{NOCTILOG_PROGRAM} ? ($ENV{NOCTILOG_PROGRAM}) : ($^X, "$root/app/script/diary.pl");
        exec(@program) or POSIX::_exit(127);
    }
    return $pid;
}

sub xdo { system('xdotool', @_) == 0 or Test::More::diag("xdotool @_ failed") }

sub settle { select undef, undef, undef, 0.4 }

# How long to wait for a window, in tenths of a second: longer where the
# program runs under wine (NOCTILOG_UNDER_WINE, set by tests/windows/daily.t).
sub _window_wait { $ENV{NOCTILOG_UNDER_WINE} ? 900 : 150 }

# A path as typed into the diary's file chooser: a Windows program under
# wine sees the root as drive Z:.
sub typed_path {
    my ($path) = @_;
    return $path unless $ENV{NOCTILOG_UNDER_WINE};
    $path =~ s{/}{\\}g;
    return "Z:$path";
}

# Answers the focused passphrase dialog: a new passphrase is typed twice
# (the second field reached with Tab), a known one once.
sub type_new_passphrase {
    my ($passphrase) = @_;
    xdo('type', '--delay', '20', $passphrase);
    xdo('key', 'Tab');
    type_passphrase($passphrase);
}

sub type_passphrase {
    my ($passphrase) = @_;
    xdo('type', '--delay', '20', $passphrase);
    xdo('key', 'Return');
}

# Starts a diary as a new user does: the first key typed into the empty
# window asks for a new passphrase, given twice.
sub begin_diary {
    my ($main, $first_key, $passphrase) = @_;
    xdo('mousemove', '--window', $main, 400, 250, 'click', '1');
    xdo('type', '--delay', '30', $first_key);
    Test::More::ok(window_named('^Enter passphrase$'), 'the first key asks for a new passphrase');
    settle();
    type_new_passphrase($passphrase);
    Test::More::ok(window_gone('^Enter passphrase$'), 'the passphrase is taken');
    settle();
}

# The program started and a new diary begun by typing 'A' into the empty
# window. Returns ($pid, $main window).
sub start_begun_diary {
    my ($root, $log, $passphrase) = @_;
    my $pid = start_diary($root, $log);
    my $main = window_named('^Noctilog$');
    Test::More::ok($main, 'the window appears') or Test::More::diag(`cat $log`);
    settle();
    begin_diary($main, 'A', $passphrase);
    return ($pid, $main);
}

# A new diary as the first night makes it: started, 'A' and $words typed,
# saved as $file. Returns ($pid, $main window) once the title names it.
sub start_saved_diary {
    my ($root, $log, $file, $passphrase, $words) = @_;
    my $pid = start_diary($root, $log);
    my $main = window_named('^Noctilog$');
    Test::More::ok($main, 'the window appears') or Test::More::diag(`cat $log`);
    settle();
    begin_diary($main, 'A', $passphrase);
    xdo('mousemove', '--window', $main, 400, 250, 'click', '1');
    xdo('key', 'End');
    xdo('type', '--delay', '30', $words);
    Test::More::ok(save_as_typed($file), 'the first save asks where');
    my ($name) = $file =~ m{([^/]+)\z};
    Test::More::ok(window_named("^\Q$name\E .+ Noctilog\$"), 'saved, the title names the diary');
    return ($pid, $main);
}

# Ctrl-S where the diary has no file yet: the chooser, the name typed over
# the one offered, Return. True when the chooser appeared.
sub save_as_typed {
    my ($file) = @_;
    xdo('key', 'ctrl+s');
    my $asked = window_named('^Save the database as$');
    settle();
    xdo('key', 'End', ('BackSpace') x 10);
    xdo('type', '--delay', '20', typed_path($file));
    xdo('key', 'Return');
    return $asked;
}

# Ctrl-G, the date in words, Return. True when the dialog came and went.
sub go_to_date_typed {
    my ($words) = @_;
    xdo('key', 'ctrl+g');
    my $asked = window_named('^Enter Date$');
    settle();
    xdo('type', '--delay', '30', $words);
    xdo('key', 'Return');
    my $gone = window_gone('^Enter Date$');
    settle();
    return $asked && $gone;
}

# The id of the visible window whose name matches, waiting up to 15 s.
sub window_named {
    my ($name) = @_;
    for (1 .. _window_wait()) {
        my ($id) = split /\n/, `xdotool search --onlyvisible --name '$name' 2>/dev/null`;
        return $id if $id;
        select undef, undef, undef, 0.1;
    }
    return;
}

# True once a visible window other than $main bears the name (up to 15 s).
sub other_window_named {
    my ($name, $main) = @_;
    for (1 .. 150) {
        return 1 if grep { length && $_ ne $main } split /\n/, `xdotool search --onlyvisible --name '$name' 2>/dev/null`;
        select undef, undef, undef, 0.1;
    }
    return 0;
}

# True when a visible window bears the name within the given tenths of a
# second: for windows that must not come.
sub window_named_within {
    my ($name, $tenths) = @_;
    for (1 .. $tenths) {
        return 1 if `xdotool search --onlyvisible --name '$name' 2>/dev/null`;
        select undef, undef, undef, 0.1;
    }
    return 0;
}

sub window_gone {
    my ($name) = @_;
    for (1 .. _window_wait()) {
        return 1 unless `xdotool search --onlyvisible --name '$name' 2>/dev/null`;
        select undef, undef, undef, 0.1;
    }
    return 0;
}

# The exit status, or 'still running' after the given tenths of a second.
sub wait_exit {
    my ($pid, $tenths) = @_;
    for (1 .. $tenths // 150) {
        return $? >> 8 if waitpid($pid, POSIX::WNOHANG()) == $pid;
        select undef, undef, undef, 0.1;
    }
    return 'still running';
}

# Ctrl-Q; when the diary asks whether to save first, Return answers with
# its default, "Save". The program is killed if it does not end.
sub quit_diary {
    my ($main, $pid) = @_;
    xdo('mousemove', '--window', $main, 400, 250, 'click', '1');
    xdo('key', 'ctrl+q');
    my $status = wait_exit($pid, 20);
    return $status unless $status eq 'still running';
    xdo('key', 'Return');
    $status = wait_exit($pid);
    if ($status eq 'still running') {
        kill 'TERM', $pid;
        waitpid $pid, 0;
    }
    return $status;
}

# The dream text shown: select it all and read the X selection.
sub shown_text {
    my ($main) = @_;
    xdo('mousemove', '--window', $main, 400, 250, 'click', '1');
    xdo('key', 'ctrl+slash');
    settle();
    # Wine hands X only the clipboard, not the primary selection: copy.
    if ($ENV{NOCTILOG_UNDER_WINE}) {
        xdo('key', 'ctrl+c');
        settle();
        return scalar `xclip -o -selection clipboard 2>/dev/null`;
    }
    return scalar `xclip -o -selection primary 2>/dev/null`;
}

# File menu: New, Open, one "Open FILE" per history entry, Save, Export, Quit;
# presses the history entry $n (from 1).
sub open_from_file_menu {
    my ($main, $n, $items) = @_;
    xdo('mousemove', '--window', $main, 18, 12, 'click', '1');
    settle();
    my ($menu) = grep { length } split /\n/, `xdotool search --onlyvisible --class '^Menu\$' 2>/dev/null`;
    my %geo = $menu ? `xdotool getwindowgeometry --shell $menu` =~ /^(\w+)=(\d+)/mg : ();
    return 0 unless $geo{HEIGHT};
    my $item = $geo{HEIGHT} / $items;
    xdo('mousemove', $geo{X} + 20, int($geo{Y} + (1.5 + $n) * $item), 'click', '1');
    return 1;
}

# Root position and size of a window: (X, Y, WIDTH, HEIGHT).
sub window_geometry {
    my ($window) = @_;
    # xwininfo, not xdotool: under a window manager that frames windows,
    # xdotool adds the frame's offset to the position once more.
    my $info = `xwininfo -id $window 2>/dev/null`;
    my %geo = $info =~ /^\s*(Absolute upper-left [XY]|Width|Height):\s+(-?\d+)/mg;
    return @geo{'Absolute upper-left X', 'Absolute upper-left Y', 'Width', 'Height'};
}

# The windows inside $window as [x, y, width, height] on the root.
sub _inner_windows {
    my ($window) = @_;
    my @n = `xwininfo -tree -id $window` =~ /^\s+0x\w+ .*?\s(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)$/mg;
    return map { [@n[4 * $_ + 2, 4 * $_ + 3, 4 * $_, 4 * $_ + 1]] } 0 .. @n / 4 - 1;
}

# The centres (root x, y) of the buttons along the bottom edge of a
# dialog, left to right: the button-sized windows there, a default button's
# ring counted with its button.
sub bottom_buttons {
    my ($window) = @_;
    my (undef, $top, undef, $height) = window_geometry($window);
    my @centres;
    for my $w (sort { $a->[0] <=> $b->[0] } _inner_windows($window)) {
        my ($x, $y, $width, $h) = @$w;
        next unless $h >= 18 && $h <= 40 && $width < 200 && $y + $h >= $top + $height - 12;
        my @c = (int($x + $width / 2), int($y + $h / 2));
        push @centres, \@c unless grep { abs($_->[0] - $c[0]) < 15 } @centres;
    }
    return @centres;
}

# Opens the menu bar's menu number $n (File 0 ... Help 5) with a click and
# walks it with @keys (e.g. Up, Return for its last command).
sub from_menu {
    my ($main, $n, @keys) = @_;
    # The bar: the topmost wide and low window (a row of other buttons
    # below it may be as wide).
    my ($bar) = sort { $a->[1] <=> $b->[1] } grep { $_->[3] < 40 && $_->[2] > 300 } _inner_windows($main);
    my @buttons = sort { $a->[0] <=> $b->[0] }
        grep { $_->[1] >= $bar->[1] && $_->[1] + $_->[3] <= $bar->[1] + $bar->[3] && $_->[2] < 100 } _inner_windows($main);
    my $b = $buttons[$n] or return 0;
    xdo('mousemove', $b->[0] + int($b->[2] / 2), $b->[1] + int($b->[3] / 2), 'click', '1');
    for (1 .. _window_wait()) {
        last if `xdotool search --onlyvisible --class '^Menu\$' 2>/dev/null`;
        select undef, undef, undef, 0.1;
    }
    xdo('key', @keys);
    return 1;
}

1;
