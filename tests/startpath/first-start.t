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

# Killed in the middle of unpacking a large archive (the staging tree is
# there): nothing is trusted, and the next start unpacks afresh, runs, and
# removes what the dead one left.
subtest 'a start killed while it unpacks' => sub {
    my $tool = "$PackedTest::BUILD/noctilog-db";
    plan skip_all => "no $tool: run 'make build-noctilog'" unless -x $tool;
    my $killed = 0;
    for my $round (1 .. 5) {
        my $base = "$dir/unpacking$round";
        mkdir $base;
        my $job = start([$tool, '--help'], env => { TMPDIR => $base });
        my ($staging, $deadline) = (undef, time + 30);
        until ($staging || time > $deadline) {
            ($staging) = glob("$base/kyx-*/cache-*/inc.*.tmp");
            sleep 0.001;
        }
        kill 'KILL', -$job->{pid};
        finish($job, 10);
        next unless $staging && -d $staging;    # it finished first: try again
        $killed++;
        # The dying host may take a moment to end on a busy machine.
        my ($pid) = $staging =~ /inc\.(\d+)\.\d+\.tmp\z/;
        for (1 .. 1000) {
            open my $fh, '<', "/proc/$pid/stat" or last;
            last if (<$fh> // '') =~ /\) [ZX] /;
            sleep 0.01;
        }
        my ($cache) = cache_dirs($base);
        ok(!-e "$cache/inc/.complete", "round $round: nothing unpacked is trusted");
        my $r = run([$tool, '--help'], env => { TMPDIR => $base }, timeout => 60);
        is($r->{status}, 0, "round $round: the next start runs") or diag $r->{err};
        ok(-f "$cache/inc/.complete" && !-e $staging, "round $round: it unpacked afresh and removed the dead start's tree");
        system('rm', '-rf', $base);
    }
    cmp_ok($killed, '>', 0, 'at least one start was killed while unpacking');
};

# A member that waits in the file for its first use: starts that ask for it
# at once each get it whole, and the marker lists it once; a start killed
# while it writes such a member (its companion, a native library, first)
# leaves nothing that a later start trusts or trips over.
subtest 'members unpacked on demand: concurrent starts and kill -9' => sub {
    my $script = spew("$dir/chooser.pl", <<'EOS');
exit 0 unless @ARGV;
my $name = 'Encode';
eval "require $name; 1" or die $@;
print unpack('H*', Encode::encode('euc-jp', "\x{3042}")), " $ARGV[0]\n";
EOS
    my $prog = pack_script($script, "$dir/chooser", '-M', 'Encode::JP');
    my $member = 'lib/auto/Encode/JP/JP.so';
    my $warm = sub {
        my ($base) = @_;
        mkdir $base;
        my $r = run([$prog], env => { TMPDIR => $base });
        is($r->{status}, 0, 'a start that chooses nothing') or diag $r->{err};
        my ($cache) = cache_dirs($base);
        return $cache;
    };

    my $base = "$dir/on-demand";
    my $cache = $warm->($base);
    ok(!-e "$cache/inc/$member", 'the native library waits in the file');
    my @jobs = map { start([$prog, "n$_"], env => { TMPDIR => $base }) } 1 .. 20;
    my @results = map { finish($_, 120) } @jobs;
    my @bad = grep { "$results[$_ - 1]{status} $results[$_ - 1]{out}$results[$_ - 1]{err}" ne "0 a4a2 n$_\n" } 1 .. 20;
    is_deeply(\@bad, [], '20 starts that ask for it at once all get it')
        or diag join '', map { "start $_: $results[$_ - 1]{status} $results[$_ - 1]{out}$results[$_ - 1]{err}" } @bad;
    my @listed = slurp("$cache/inc/.complete") =~ m{^file \d+ \d+ (lib/(?:auto/)?Encode/JP\S*)$}mg;
    is_deeply([sort @listed], [sort qw(lib/Encode/JP.pm lib/Encode/JP/JIS7.pm), $member],
              'the marker lists the module and its native library once each');

    my $killed = 0;
    for my $round (1 .. 10) {
        my $base = "$dir/on-demand-killed$round";
        my $cache = $warm->($base);
        my $job = start([$prog, 'dead'], env => { TMPDIR => $base });
        my ($staging, $deadline) = (undef, time + 30);
        until ($staging || time > $deadline || waitpid($job->{pid}, 1) > 0) {
            ($staging) = glob("$cache/inc/lib/auto/Encode/JP/JP.so.*.tmp");
            sleep 0.001;
        }
        kill 'KILL', -$job->{pid};
        finish($job, 10);
        $killed++ if $staging;
        my $r = run([$prog, 'again'], env => { TMPDIR => $base }, timeout => 30);
        is("$r->{status} $r->{out}$r->{err}", "0 a4a2 again\n", "round $round: the next start gets the member");
        is_deeply([glob("$cache/inc/lib/auto/Encode/JP/*.tmp")], [], "round $round: the dead start's staging file is gone");
        my %size = reverse slurp("$cache/inc/.complete") =~ /^file (\d+) \d+ (.+)$/mg;
        is_deeply([grep { (-s "$cache/inc/$_" // -1) != $size{$_} } sort keys %size], [], "round $round: what the marker lists is whole");
        system('rm', '-rf', $base);
    }
    cmp_ok($killed, '>', 0, 'at least one start was killed while it wrote the member');
};

done_testing;
