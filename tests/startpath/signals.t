# Signals on the start path: the host does not outlive a launcher killed
# with SIGKILL; a clean-mode directory left by a killed run is removed by a
# later start; SIGINT and SIGQUIT sent to the launcher alone reach the
# program's own handlers; a program ended by a signal ends its launcher by
# the same signal, as under perl.
use strict;
use warnings;
use Test::More;
use FindBin;
use Time::HiRes qw(sleep);
use lib "$FindBin::Bin/lib", "$FindBin::Bin/../packed/lib";
use PackedTest;
use StartPath;

# The launcher keeps a signal it was started with ignored (as nohup or a
# shell's background job asks); the forwarding checked here is that of a
# launcher started with the usual dispositions, whatever ran this test.
$SIG{$_} = 'DEFAULT' for qw(INT QUIT);

my $dir = scratch();

# Waits for the ready file the program writes once its handlers are set;
# returns the launcher's child process (the host), if any.
sub wait_ready {
    my ($job, $ready) = @_;
    for (1 .. 400) {
        last if -e $ready;
        sleep 0.05;
    }
    return children($job->{pid});
}

sub children {
    my ($parent) = @_;
    my @kids;
    for my $stat (glob '/proc/[0-9]*/stat') {
        open my $fh, '<', $stat or next;
        my $line = <$fh> // next;
        push @kids, $1 if $line =~ /\A(\d+) \(.*\) \S+ (\d+) / && $2 == $parent;
    }
    return @kids;
}

sub alive {
    my ($pid) = @_;
    open my $fh, '<', "/proc/$pid/stat" or return 0;
    my $line = <$fh> // return 0;
    return $line !~ /\) [ZX] /;      # a zombie has ended
}

my $waiter = spew("$dir/waiter.pl", <<'EOS');
$| = 1;
my ($ready, $quick) = @ARGV;
$SIG{INT}  = sub { print "got INT\n";  exit 7 };
$SIG{QUIT} = sub { print "got QUIT\n"; exit 8 };
open my $fh, '>', $ready or die "$ready: $!";
close $fh;
exit 0 if $quick;
sleep 1 for 1 .. 60;
print "never interrupted\n";
EOS
my $program = pack_script($waiter, "$dir/waiter");
my $clean = pack_script($waiter, "$dir/waiter-clean", '--clean');
run([$program, "$dir/warm", 'quick'], env => { TMPDIR => $dir }, timeout => 30);   # fills the cache

for my $signal (qw(INT QUIT)) {
    my $ready = "$dir/ready-$signal";
    my $job = start([$program, $ready], env => { TMPDIR => $dir });
    wait_ready($job, $ready);
    ok(-e $ready, "SIG$signal: the program started");
    kill $signal, $job->{pid};              # the launcher alone, not its group
    my $r = finish($job, 20);
    my $status = $signal eq 'INT' ? 7 : 8;
    is("$r->{status} $r->{out}", "$status got $signal\n", "SIG$signal to the launcher reaches the program's handler");
}

{
    my $ready = "$dir/ready-kill";
    my $job = start([$program, $ready], env => { TMPDIR => $dir });
    my ($host) = wait_ready($job, $ready);
    ok($host, 'the launcher runs the host as its child');
    kill 'KILL', $job->{pid};
    finish($job, 10);
    my $gone = 0;
    for (1 .. 100) {
        last if $gone = !alive($host);
        sleep 0.05;
    }
    ok($gone, 'SIGKILL to the launcher: the host ends too');
    kill 'KILL', $host if !$gone && $host;
}

{
    my $base = "$dir/clean-base";
    mkdir $base;
    my $ready = "$dir/ready-clean";
    my $job = start([$clean, $ready], env => { TMPDIR => $base });
    wait_ready($job, $ready);
    my @left = glob("$base/kyx-*/temp-*");
    is(scalar(@left), 1, 'clean mode: the run has its temp-PID directory');
    kill 'KILL', -$job->{pid};              # the whole group: nobody cleans up
    finish($job, 10);
    my $r = run([$clean, "$dir/ready-clean-2", 'quick'], env => { TMPDIR => $base }, timeout => 20);
    is("$r->{status} $r->{err}", '0 ', 'a later clean-mode run succeeds');
    my @after = grep { -e } @left;
    is(join(' ', @after), '', "a later start removes the dead run's directory");
    my %dead = map { $_ => 1 } @left;
    is(join(' ', grep { !$dead{$_} } glob("$base/kyx-*/temp-*")), '', 'and leaves none of its own');
}

# The raw wait status, which tells a death by a signal from an exit with
# 128 + its number; a first start and a warm one alike.
{
    my $killer = spew("$dir/killer.pl", 'kill $ARGV[0], $$; sleep 5; exit 3;');
    my $packed = pack_script($killer, "$dir/killer");
    local $SIG{PIPE} = 'DEFAULT';
    my $raw = sub {
        my ($base, @command) = @_;
        my $pid = fork // die "fork: $!";
        if (!$pid) {
            delete $ENV{$_} for grep { /\AKYX_/ } keys %ENV;
            $ENV{TMPDIR} = $base;
            open STDERR, '>', '/dev/null';
            exec { $command[0] } @command or exit 127;
        }
        waitpid($pid, 0);
        return $? & 127 ? 'signal ' . ($? & 127) : 'exit ' . ($? >> 8);
    };
    for my $signal (qw(XFSZ PIPE SEGV ABRT TERM HUP USR1 ALRM)) {
        my $base = "$dir/signal-$signal";
        mkdir $base;
        my $want = $raw->($base, 'perl', $killer, $signal);
        is($raw->($base, $packed, $signal), $want, "SIG$signal, first start: $want");
        is($raw->($base, $packed, $signal), $want, "SIG$signal, warm start: $want");
    }
}

done_testing;
