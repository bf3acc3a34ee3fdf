# First starts at once and first starts killed midway: every concurrent start
# succeeds, and a start killed at any moment leaves nothing that makes the
# next one fail or wait for a lock the dead process held.
use strict;
use warnings;
use Test::More;
use FindBin;
use Time::HiRes qw(time sleep);
use lib "$FindBin::Bin/lib", "$FindBin::Bin/../packed/lib";
use PackedTest;
use StartPath;

my $dir = scratch();
my $program = greeting_program($dir, 'greet');

subtest '50 concurrent first starts' => sub {
    my $base = "$dir/together";
    mkdir $base;
    my @jobs = map { start([$program, "n$_"], env => { TMPDIR => $base }) } 1 .. 50;
    my @results = map { finish($_, 120) } @jobs;
    my @bad = grep { $results[$_ - 1]{status} != 0 || $results[$_ - 1]{out} ne "hello n$_\n" } 1 .. 50;
    is(scalar(@bad), 0, 'all succeed with their own output')
        or diag join '', map { "start $_: status $results[$_ - 1]{status}, out '$results[$_ - 1]{out}', err $results[$_ - 1]{err}\n" } @bad[0 .. ($#bad < 4 ? $#bad : 4)];
    is(join('', map { $_->{err} } @results), '', 'nothing on standard error');
};

# A start the machine kills is typically killed with its whole group (the
# launcher and the host). The next start must not wait out a lock the dead
# one held: a stale lock used to cost 10 s, a cold start takes well under 8 s
# here even on a loaded machine.
subtest '30 first starts killed at random moments' => sub {
    # Spread the kills over the whole of a first start, however long it takes here.
    my $t0 = time;
    mkdir "$dir/timing";
    run([$program, "cold"], env => { TMPDIR => "$dir/timing" });
    my $cold = time - $t0;
    my $window = $cold > 0.3 ? $cold : 0.3;
    note sprintf 'a first start takes %.2f s here; kills within %.2f s', $cold, $window;
    srand(12);
    for my $round (1 .. 30) {
        my $base = "$dir/killed$round";
        mkdir $base;
        my $job = start([$program, 'dead'], env => { TMPDIR => $base });
        sleep rand $window;
        kill 'KILL', -$job->{pid};
        finish($job, 10);
        my $t0 = time;
        my $r = run([$program, 'again'], env => { TMPDIR => $base }, timeout => 30);
        my $took = time - $t0;
        is("$r->{status} $r->{out}$r->{err}", "0 hello again\n", "round $round: the next start is good");
        cmp_ok($took, "<", 8, "round $round: and does not wait for the dead start");
        system('rm', '-rf', $base);
    }
};

done_testing;
