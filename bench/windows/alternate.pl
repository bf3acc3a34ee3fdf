#!/usr/bin/perl
# Times the start of wine programs side by side in one warmed wine session:
# the sides take turns run by run (A B, then B A, ...), so a load that comes
# and goes on a shared machine falls on both alike, and every run waits
# until the previous one's processes have all ended. Besides wall time it
# counts the CPU time of every process of the run, wine's server and the
# session's own processes (explorer.exe, services.exe, ...) included: this
# program makes itself their subreaper and starts the session itself, so
# they all stay below it.
use strict;
use warnings;
use Getopt::Long qw(GetOptionsFromArray);
use JSON::PP ();
use POSIX qw(WNOHANG _SC_CLK_TCK);
use Time::HiRes qw(time sleep);

my $usage = <<'EOS';
Usage: alternate.pl [options] NAME=COMMAND...

Each COMMAND (split at white space, run without a shell) is started RUNS
times, the sides in turns. A run ends when its command exits (it must exit
with status 0), or for a side given to --window when a window of that title
is shown (then the command is ended). The wine session is started here and
warmed first.
  --runs N            measured runs per side (default 30)
  --warmup N          unmeasured runs per side first (default 2)
  --window NAME=TITLE NAME's run ends when a viewable window titled TITLE
                      exists (needs DISPLAY)
  --against NAME=BASE NAME's ratios are to BASE (default: the first side;
                      a side that is some BASE has no ratio of its own)
  --timeout S         a run that takes longer fails the benchmark (default 120)
  --json FILE         every run's figures, for later reading
  --target NAME=R     the median wall ratio NAME should stay at or below
Prints per side the median and interquartile range of wall and CPU time,
and the ratios to the baseline: of the medians, and the median (with its
interquartile range) of the ratios of the runs taken next to each other.
EOS

my $ticks = POSIX::sysconf(_SC_CLK_TCK);

exit main(@ARGV);

sub main {
    my @args = @_;
    my %o = (runs => 30, warmup => 2, timeout => 120);
    my (%target, %window, %against);
    GetOptionsFromArray(\@args, \%o, 'runs=i', 'warmup=i', 'timeout=f', 'json=s', 'target=s' => \%target,
                        'window=s' => \%window, 'against=s' => \%against, 'help|h' => sub { print $usage; exit 0 })
        && @args >= 2 && $o{runs} >= 1
        or die $usage;
    my @sides = map {
        /\A([^=\s]+)=(.+)\z/s or die "alternate.pl: not NAME=COMMAND: $_\n";
        { name => $1, argv => [split ' ', $2], window => $window{$1} }
    } @args;
    my %known = map { $_->{name} => 1 } @sides;
    for my $name (keys %window, keys %against, values %against, keys %target) {
        die "alternate.pl: no side named $name\n" unless $known{$name};
    }

    # PR_SET_CHILD_SUBREAPER: wine's processes leave their parents (the
    # server daemonizes, new processes are forked twice); they come here.
    syscall(157, 36, 1, 0, 0, 0) == 0 or die "alternate.pl: cannot become a subreaper: $!\n";
    fresh_session();
    my $x = %window ? Window->new : undef;

    for my $round (1 .. $o{warmup}) { run_once($_, $x, \%o) for @sides }
    my %runs;
    for my $round (1 .. $o{runs}) {
        my @order = $round % 2 ? @sides : reverse @sides;
        for my $side (@order) {
            push @{ $runs{ $side->{name} } }, run_once($side, $x, \%o);    # undef: failed
        }
        printf STDERR "\ralternate.pl: round %d of %d, load %s", $round, $o{runs}, load() if -t STDERR;
    }
    print STDERR "\n" if -t STDERR;
    end_session();

    report(\@sides, \%runs, \%against, \%target);
    if ($o{json}) {
        open my $fh, '>', $o{json} or die "alternate.pl: cannot write $o{json}: $!\n";
        print $fh JSON::PP->new->canonical->pretty->encode({ runs => \%runs, sides => [map { $_->{name} } @sides] });
    }
    return 0;
}

sub fresh_session {
    system 'wineserver', '-k';
    system 'wineserver', '-w';
    system('wineserver', '-p') == 0 or die "alternate.pl: wineserver -p failed\n";
    reap();
}

sub end_session {
    system 'wineserver', '-k';
    system 'wineserver', '-w';
    reap();
}

sub load { open my $fh, '<', '/proc/loadavg' or return '?'; return (split ' ', <$fh>)[0] }

sub reap { 1 while waitpid(-1, WNOHANG) > 0 }

# Every process below this one: pid => CPU seconds it and its reaped
# children have used. stat(5) counts whole clock ticks, which several
# processes a run would lose in the sum; the threads' own counts are in
# nanoseconds but lack the threads that have ended. The larger of the two.
sub tree_cpu {
    my (%parent, %cpu);
    opendir my $dh, '/proc' or die "alternate.pl: /proc: $!\n";
    for my $pid (grep { /\A\d+\z/ } readdir $dh) {
        open my $fh, '<', "/proc/$pid/stat" or next;
        my $stat = <$fh> // next;
        $stat =~ s/\A.*\) //s;
        my @f = split ' ', $stat;    # f[0] is the state, field 3 of stat(5)
        $parent{$pid} = $f[1];
        my $own = ($f[11] + $f[12]) / $ticks;
        my $threads = 0;
        for my $file (glob "/proc/$pid/task/*/schedstat") {
            open my $sfh, '<', $file or next;
            $threads += (split ' ', <$sfh> // 0)[0] / 1e9;
        }
        $cpu{$pid} = ($threads > $own ? $threads : $own) + ($f[13] + $f[14]) / $ticks;
    }
    my %mine;
    for my $pid (keys %parent) {
        my $p = $pid;
        $p = $parent{$p} while $p && $p != $$ && exists $parent{$p};
        $mine{$pid} = $cpu{$pid} if $p && $p == $$ && $pid != $$;
    }
    return \%mine;
}

sub children_cpu { my @t = times; return $t[2] + $t[3] }

sub run_once {
    my ($side, $display, $o) = @_;
    my $x = $side->{window} ? $display : undef;
    my $before = tree_cpu();
    my $reaped = children_cpu();
    my $start = time;
    my $pid = fork // die "alternate.pl: fork: $!\n";
    if (!$pid) {
        open STDIN, '<', '/dev/null';
        open STDOUT, '>', '/dev/null';
        exec @{ $side->{argv} } or POSIX::_exit(127);
    }
    my ($wall, $status);
    while (1) {
        if (waitpid($pid, WNOHANG) == $pid) {
            $status = $?;
            $wall = time - $start;
            last if !$x;
            die "alternate.pl: $side->{name} ended (status $status) before its window was shown\n";
        }
        if ($x && $x->shown($side->{window}, 0.005)) { $wall = time - $start; last }
        select undef, undef, undef, 0.001 unless $x;
        return give_up($side, $x, $pid, $before, "took longer than $o->{timeout} s") if time - $start > $o->{timeout};
    }
    # CPU to this moment: what was reaped meanwhile (to the microsecond),
    # what is still running (new processes whole, the session's by what they
    # added).
    reap();
    my $after = tree_cpu();
    my $cpu = children_cpu() - $reaped;
    $cpu += exists $before->{$_} ? $after->{$_} - $before->{$_} : $after->{$_} for keys %$after;
    die "alternate.pl: $side->{name} failed (status $status)\n" if !$x && $status;

    # The next run starts on a quiet session: this run's processes all gone
    # (the window too).
    kill 'TERM', $pid if $x && !defined $status;
    my $deadline = time + 60;
    until (settled($before) && (!$x || !$x->shown($side->{window}, 0))) {
        die "alternate.pl: the processes of $side->{name} did not end\n" if time > $deadline;
        reap();
        sleep 0.01;
    }
    return { wall => $wall, cpu => $cpu };
}

# A run that hangs is ended and counted as failed; the benchmark goes on.
sub give_up {
    my ($side, $x, $pid, $before, $why) = @_;
    my @titles = $x ? $x->titles : ();
    warn "alternate.pl: $side->{name} $why", (@titles ? " (windows: @titles)" : ''), "; ended, counted as failed\n";
    my $deadline = time + 60;
    until (settled($before)) {
        die "alternate.pl: the processes of $side->{name} did not end\n" if time > $deadline;
        my $now = tree_cpu();
        kill 'KILL', grep { !exists $before->{$_} && !session_process($_) } keys %$now;
        sleep 0.05;
    }
    return undef;
}

# Whether no process the run started is left but the session's own, which
# wine starts when first needed and keeps (services.exe, explorer.exe, ...).
sub settled {
    my ($before) = @_;
    reap();
    my $now = tree_cpu();
    return !grep { !exists $before->{$_} && !session_process($_) } keys %$now;
}

sub session_process {
    my ($pid) = @_;
    open my $fh, '<', "/proc/$pid/cmdline" or return 1;    # gone meanwhile
    my $cmdline = <$fh> // '';
    return $cmdline =~ /\A\[?C:\\windows\\/i;
}

sub quartiles {
    my @v = sort { $a <=> $b } @_;
    my $at = sub {
        my $i = $_[0] * $#v;
        my $lo = int $i;
        return $lo == $#v ? $v[$lo] : $v[$lo] + ($i - $lo) * ($v[$lo + 1] - $v[$lo]);
    };
    return ($at->(0.25), $at->(0.5), $at->(0.75));
}

sub report {
    my ($sides, $runs, $against, $target) = @_;
    my @names = map { $_->{name} } @$sides;
    my $width = (sort { $b <=> $a } map { length } @names)[0];
    my %median;
    for my $name (@names) {
        my @ok = grep { defined } @{ $runs->{$name} };
        die "alternate.pl: every run of $name failed\n" unless @ok;
        my $failed = @{ $runs->{$name} } - @ok;
        my @wall = quartiles(map { $_->{wall} } @ok);
        my @cpu = quartiles(map { $_->{cpu} } @ok);
        $median{$name} = { wall => $wall[1], cpu => $cpu[1] };
        printf "%-*s  %d runs%s  wall median %7.1f ms (IQR %6.1f)   cpu median %7.1f ms (IQR %6.1f)\n", $width, $name,
            scalar @ok, $failed ? " ($failed failed)" : '', 1000 * $wall[1], 1000 * ($wall[2] - $wall[0]),
            1000 * $cpu[1], 1000 * ($cpu[2] - $cpu[0]);
    }
    my %is_base = map { $_ => 1 } values %$against;
    for my $name (@names[1 .. $#names]) {
        my $base = $against->{$name} // $names[0];
        next if $base eq $name || (!$against->{$name} && $is_base{$name});
        my @pairs = map { $runs->{$name}[$_]{wall} / $runs->{$base}[$_]{wall} }
            grep { $runs->{$name}[$_] && $runs->{$base}[$_] } 0 .. $#{ $runs->{$base} };
        my @paired = @pairs ? quartiles(@pairs) : (0, 0, 0);
        my $ratio = $median{$name}{wall} / $median{$base}{wall};
        my $line = sprintf "%-*s  against %s: wall %.3fx   run by run %.3fx (IQR %.3f-%.3f)   cpu %.3fx", $width, $name, $base, $ratio,
            @paired[1, 0, 2], $median{$name}{cpu} / $median{$base}{cpu};
        $line .= sprintf '   target at most %s: %s', $target->{$name}, $ratio <= $target->{$name} ? 'met' : 'not met'
            if defined $target->{$name};
        print "$line\n";
    }
}

# The X display, watched for top-level windows being shown.
package Window;
use X11::Protocol ();

# The titles of the top-level windows shown now.
sub titles {
    my ($self) = @_;
    my $x = $self->{x};
    my (undef, undef, @windows) = $x->QueryTree($x->root);
    return map {
        my $w = $_;
        my $title = eval {
            my %a = $x->GetWindowAttributes($w);
            $a{map_state} eq 'Viewable' ? ($x->GetProperty($w, $x->atom('WM_NAME'), 'AnyPropertyType', 0, 256, 0))[0] : undef;
        };
        defined $title && length $title ? qq{"$title"} : ();
    } @windows;
}

sub new {
    my ($class) = @_;
    my $x = X11::Protocol->new;
    $x->event_handler('queue');
    $x->ChangeWindowAttributes($x->root, event_mask => $x->pack_event_mask('SubstructureNotify'));
    return bless { x => $x, dirty => {}, shown => {} }, $class;
}

# Whether a window of TITLE is viewable now, waiting up to WAIT seconds
# for the display to say something new. Only windows the display has told
# of since the last look are asked about.
sub shown {
    my ($self, $title, $wait) = @_;
    my $x = $self->{x};
    my $rin = '';
    vec($rin, fileno $x->{connection}->fh, 1) = 1;
    while (select(my $rout = $rin, undef, undef, $wait) > 0) {
        $x->handle_input;
        $wait = 0;
    }
    while (my %e = $x->dequeue_event) {
        my $w = $e{window} // next;
        if ($e{name} eq 'CreateNotify') {
            # Its title may come after it is mapped.
            eval { $x->ChangeWindowAttributes($w, event_mask => $x->pack_event_mask('PropertyChange')) };
        } elsif ($e{name} =~ /\A(?:UnmapNotify|DestroyNotify)\z/) {
            delete $self->{shown}{$w};
        }
        $self->{dirty}{$w} = 1 unless $e{name} eq 'DestroyNotify';
    }
    for my $w (keys %{ $self->{dirty} }) {
        delete $self->{dirty}{$w};
        my $yes = eval {
            my %a = $x->GetWindowAttributes($w);
            my ($name) = $x->GetProperty($w, $x->atom('WM_NAME'), 'AnyPropertyType', 0, 256, 0);
            $a{map_state} eq 'Viewable' ? $name : undef;
        };
        defined $yes ? ($self->{shown}{$w} = $yes) : delete $self->{shown}{$w};
    }
    return scalar grep { $_ eq $title } values %{ $self->{shown} };
}
