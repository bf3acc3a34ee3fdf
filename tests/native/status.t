# The script's exit status, or the signal that ended the host, comes back
# through the launcher; signals sent to the launcher are handled for the host.
use strict;
use warnings;
use Test::More;
use Time::HiRes 'sleep';
use lib 'lib';
use NativeTest;

my $dir = scratch();
my %env = base_env(TMPDIR => $dir);

for my $case ([0, 'exit 0;'], [3, 'exit 3;'], [137, 'kill "KILL", $$; sleep 5;'], [255, 'die "broken\n";']) {
    my ($want, $code) = @$case;
    my $script = write_script("$dir/s$want.pl", $code);
    my $r = run_prog(args => [$script], env => \%env, dir => $dir);
    is $r->{status}, $want, "status $want for: $code";
}

# A script that says when it is ready and what happened to it.
my $ready = "$dir/ready";
my $waiter = write_script("$dir/wait.pl", <<"PERL");
\$SIG{TERM} = sub { exit 7 };
open my \$fh, '>', '$ready'; close \$fh;
sleep 1 for 1 .. 20;
exit 0;
PERL
sub wait_ready { for (1 .. 200) { return 1 if -e $ready; sleep 0.05 } return 0 }

my $p = start_prog(args => [$waiter], env => \%env, dir => $dir);
ok wait_ready(), 'script started';
kill 'TERM', $p->{pid};
is finish_prog($p)->{status}, 7, 'terminate sent to the launcher reaches the host, whose status comes back';

unlink $ready;
my $quick = write_script("$dir/quick.pl", <<"PERL");
\$SIG{INT} = sub { exit 9 };
open my \$fh, '>', '$ready'; close \$fh;
sleep 1;
exit 4;
PERL
$p = start_prog(args => [$quick], env => \%env, dir => $dir);
ok wait_ready(), 'script started';
kill 'INT', $p->{pid};
is finish_prog($p)->{status}, 9, 'an interrupt sent to the launcher alone reaches the program';

# Ctrl-C at a terminal reaches the whole foreground group: the program gets
# it once, not a second time through the launcher.
SKIP: {
    skip 'no script(1) to give the run a terminal', 2 unless -x '/usr/bin/script';
    my $counted = "$dir/counted";
    my $counter = write_script("$dir/counter.pl", <<"PERL");
my \$n = 0;
\$SIG{INT} = sub { \$n++ };
open my \$fh, '>', '$ready'; close \$fh;
select undef, undef, undef, 0.1 for 1 .. 30;
open \$fh, '>', '$counted'; print {\$fh} \$n; close \$fh;
PERL
    unlink $ready;
    my $command = "env -i PATH=/usr/bin:/bin HOME=/ TMPDIR='$dir' '" . launcher() . "' '$counter'";
    open my $keys, '|-', 'sh', '-c', 'exec script -qfec "$0" /dev/null >/dev/null', $command or die "script: $!";
    select((select($keys), $| = 1)[0]);
    ok wait_ready(), 'script started at a terminal';
    print {$keys} "\x03";    # the terminal turns it into SIGINT for its foreground group
    for (1 .. 200) { last if -e $counted; sleep 0.05 }
    close $keys;
    is do { open my $fh, '<', $counted; <$fh> }, 1, 'Ctrl-C reaches the program once';
}

# The host dies with its launcher; a clean-mode directory the killed run
# left is removed by a later start.
my $pid_file = "$dir/host-pid";
my $sleeper = write_script("$dir/sleeper.pl", <<"PERL");
open my \$fh, '>', '$pid_file.new'; print {\$fh} \$\$; close \$fh; rename '$pid_file.new', '$pid_file';
sleep 1 for 1 .. 60;
PERL
sub running {
    my ($pid) = @_;
    open my $fh, '<', "/proc/$pid/stat" or return 0;
    my ($state) = (<$fh> // '') =~ /\)\s+(\S)/;
    return defined $state && $state ne 'Z';    # a zombie nobody reaps has ended
}
for my $mode (['cache mode', {}], ['clean mode', { KYX_GLOBAL_CLEAN => 1 }]) {
    my ($what, $extra) = @$mode;
    unlink $pid_file;
    my $p = start_prog(args => [$sleeper], env => { %env, %$extra }, dir => $dir);
    my $host_pid;
    for (1 .. 400) { last if -s $pid_file; sleep 0.05 }
    $host_pid = do { open my $fh, '<', $pid_file; <$fh> };
    ok $host_pid && running($host_pid), "$what: host running";
    kill 'KILL', $p->{pid};
    finish_prog($p);
    my $gone = 0;
    for (1 .. 200) { $gone = !running($host_pid), last if !running($host_pid); sleep 0.05 }
    ok $gone, "$what: kill -9 of the launcher leaves no host behind";
    next unless $extra->{KYX_GLOBAL_CLEAN};
    my $left = "$dir/" . user_dir_name() . "/temp-$p->{pid}";
    ok -d $left, "$what: the killed run left its directory";
    my $r = run_prog(args => [write_script("$dir/s0.pl", 'exit 0;')], env => { %env, %$extra }, dir => $dir);
    is $r->{status}, 0, "$what: a later start runs";
    ok !-e $left, "$what: and removes the directory of the dead run";
}

done_testing;
