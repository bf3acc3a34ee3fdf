# Cache mode: the carried files are written once per build and reused.
use strict;
use warnings;
use Test::More;
use lib 'lib';
use FindBin ();
use lib "$FindBin::Bin/../../lib";
use KYX::Contract qw(cache_block close_region);
use NativeTest;

my $dir = scratch();
my %env = base_env(TMPDIR => $dir);
my $script = report_script("$dir/report.pl", "exit 5;\n");

my $r = run_prog(args => [$script], env => \%env, dir => $dir);
is $r->{status}, 5, 'first start runs' or diag $r->{err};
my $temp = parse_report($r->{out})->{env}{KYX_TEMP};
my $top = "$dir/" . user_dir_name();
like $temp, qr{\A\Q$top\E/cache-[0-9a-f]{40}\z}, 'cache directory';
my $host_copy = "$temp/test-launcher";
is -s $host_copy, -s host(), 'host written in full';
is sprintf('%o', (stat $host_copy)[2] & 07777), '755', 'host mode 0755';
is sprintf('%o', (stat $_)[2] & 07777), '700', "mode 0700: $_" for $top, $temp;

# A rewrite goes through a new file renamed into place: a new inode.
my $before = join ',', (stat $host_copy)[1, 9];
$r = run_prog(args => [$script], env => \%env, dir => $dir);
is $r->{status}, 5, 'second start runs';
is join(',', (stat $host_copy)[1, 9]), $before, 'second start writes nothing';

# A damaged copy of the wrong size is written again.
truncate $host_copy, 1000;
$r = run_prog(args => [$script], env => \%env, dir => $dir);
is $r->{status}, 5, 'runs after a short host copy';
is -s $host_copy, -s host(), 'host rewritten';

# Copies damaged in ways their size does not show are written again: each
# case damages the cache, then a start must run and leave intact copies.
sub slurp { open my $fh, '<:raw', $_[0] or die "$_[0]: $!"; local $/; return scalar <$fh> }
my @damages = (
    ['host without its x bit', sub { chmod 0644, $host_copy }],
    ['zero-filled host of the right size', sub {
        my $size = -s $host_copy;
        open my $fh, '+<:raw', $host_copy or die $!;
        print {$fh} "\0" x $size;
        close $fh;
    }],
    ['marker missing', sub { unlink "$host_copy.kyx-ok" or die $! }],
    ['host replaced by a link', sub { unlink $host_copy; symlink '/bin/true', $host_copy or die $! }],
);
for my $damage (@damages) {
    my ($what, $do) = @$damage;
    $do->();
    $r = run_prog(args => [$script], env => \%env, dir => $dir);
    is $r->{status}, 5, "$what: repaired and run" or diag $r->{err};
    ok !-l $host_copy && slurp($host_copy) eq slurp(host()), "$what: host copy intact";
    is sprintf('%o', (stat $host_copy)[2] & 07777), '755', "$what: host executable";
}

# A trailer's cache name names the directory; nothing is digested.
my $packed = copy_exec(launcher(), "$dir/packed");
open my $fh, '>>', $packed or die $!;
my $name = 'my-build-1234';
print {$fh} close_region(cache_block($name));
close $fh;
$r = run_prog(prog => $packed, args => [$script], env => \%env, dir => $dir);
my $named = parse_report($r->{out})->{env}{KYX_TEMP};
like $named, qr{\A\Q$top/cache-$name-\E[0-9a-f]{16}\z}, 'trailer cache name used, with the build\'s digest';
ok -x "$named/packed", 'host written under the packed file\'s name';

# KYX_GLOBAL_TEMP: the only base; our names alone are made in it, the cache
# there is kept afterwards, no clean mode. The program may live there too:
# it is never written over.
my $fixed = "$dir/fixed";
my $other = scratch();
mkdir $fixed;
my $in_fixed = copy_exec(launcher(), "$fixed/test-launcher");
write_script("$fixed/inc", 'mine');
$r = run_prog(prog => $in_fixed, argv0 => './test-launcher', args => [$script], dir => $dir,
              env => { base_env(TMPDIR => $other, KYX_GLOBAL_TEMP => '.', KYX_GLOBAL_CLEAN => 1) }, cwd => $fixed);
my $rep = parse_report($r->{out});
is $r->{status}, 5, 'runs from inside the fixed directory' or diag $r->{err};
is $rep->{env}{KYX_TEMP}, launcher_cache_in('.'), 'KYX_GLOBAL_TEMP is the base';
ok !exists $rep->{env}{KYX_CLEAN}, 'no clean mode with a fixed directory';
ok -x launcher_cache_in($fixed) . '/test-launcher', 'directory kept after the run';
is -s $in_fixed, -s launcher(), 'the program itself is untouched';
is_deeply [sort map { s{.*/}{}r } glob "$fixed/*"], [sort 'inc', 'test-launcher', user_dir_name()],
    'nothing but our top directory was added';
ok !-e "$other/" . user_dir_name(), 'nothing made in the other base directory';

# Fifty first starts at once all succeed.
my $fresh = scratch();
my $many = write_script("$fresh/many.pl", "print 'ran ', scalar(\@ARGV), qq{\\n}; exit 0;");
my @runs = map { start_prog(args => [$many, $_], env => { base_env(TMPDIR => $fresh) }, dir => $fresh) } 1 .. 50;
my @results = map { finish_prog($_) } @runs;
is scalar(grep { $_->{status} == 0 && $_->{out} eq "ran 1\n" } @results), 50, 'fifty concurrent first starts all run'
    or diag explain [map { "$_->{status}: $_->{err}" } @results];
my @dirs = glob "$fresh/" . user_dir_name() . "/cache-*";
is scalar(@dirs), 1, 'one shared cache directory';
is -s "$dirs[0]/test-launcher", -s host(), 'host copy complete';
is_deeply [grep { !m{/test-launcher(\.kyx-ok)?\z} } glob "$dirs[0]/*"], [], 'no staging files left';

done_testing;
