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

done_testing;
