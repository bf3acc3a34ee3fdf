# The host started on its own: the user's arguments follow its own "-e
# SCRIPT --", so options and "--" reach the script as ordinary arguments.
use strict;
use warnings;
use Test::More;
use lib 'lib';
use NativeTest;

my $dir = scratch();
my $script = report_script("$dir/report.pl");
my $host = copy_exec(host(), "$dir/host");
my @args = ('--', '-e', 'print 1', '-x', '', 'a b');
my $r = run_prog(prog => $host, args => [$script, @args], env => { base_env(TMPDIR => $dir) }, dir => $dir);
is $r->{status}, 0, 'host runs the script' or diag $r->{err};
my $rep = parse_report($r->{out});
is_deeply $rep->{args}, \@args, 'arguments arrive as given';
is $rep->{zero}, $host, '$0 is the host\'s argv[0]';
my @made = glob "$dir/" . user_dir_name() . "/cache-*";
is scalar(@made), 1, 'the host chose and made a cache directory';
is sprintf('%o', (stat $made[0])[2] & 07777), '700', 'private to the user';

done_testing;
