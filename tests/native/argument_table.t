# The shared table of argument vectors reaches the script exactly through the
# Linux launcher (the Windows launcher runs the same table under wine).
use strict;
use warnings;
use Test::More;
use lib 'lib';
use NativeTest;
use ArgumentCases;

my $dir = scratch();
my $script = report_script("$dir/report.pl");
for my $case (argument_cases()) {
    my ($label, $args) = @$case;
    my $r = run_prog(args => [$script, @$args], env => { base_env(TMPDIR => $dir) }, dir => $dir);
    is $r->{status}, 0, "$label: ran" or diag $r->{err};
    my $rep = parse_report($r->{out});
    is_deeply $rep->{args}, $args, "$label: every argument arrives exactly";
}
done_testing;
