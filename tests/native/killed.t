# A first start killed at any moment leaves nothing a later start trusts:
# the next start repairs what is missing, runs, and leaves no staging file.
use strict;
use warnings;
use Test::More;
use Time::HiRes qw(sleep);
use lib 'lib';
use NativeTest;

my $dir = scratch();
my $script = write_script("$dir/hello.pl", "print qq{hello\\n}; exit 3;\n");
sub slurp { open my $fh, '<:raw', $_[0] or return ''; local $/; return scalar <$fh> }
my %original = ('test-launcher' => slurp(host()));

srand(12345);    # the same moments every run
for my $round (1 .. 20) {
    my $base = scratch();
    my %env = base_env(TMPDIR => $base);
    my $p = start_prog(args => [$script], env => \%env, dir => $dir);
    sleep rand(0.15);
    kill 'KILL', $p->{pid};
    finish_prog($p);

    my $r = run_prog(args => [$script], env => \%env, dir => $dir);
    is "$r->{status} $r->{out}", "3 hello\n", "round $round: the next start runs" or diag $r->{err};
    my ($cache) = glob "$base/kyx-*/cache-*";
    my @bad = grep { slurp("$cache/$_") ne $original{$_} } sort keys %original;
    is_deeply \@bad, [], "round $round: the cached copies are whole";
    is_deeply [grep { /\.kyx-new\./ } glob "$cache/{*,.*}"], [], "round $round: no staging file left";
}

done_testing;
