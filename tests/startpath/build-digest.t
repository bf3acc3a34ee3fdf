# A cache name given with -T is followed by 16 digits of the build's digest,
# computed by the launcher (native/lib/build_digest.cpp) and, for a stock
# perl, by KYX::SetupTemp. On real packed files - FILE records, a zip, a
# large directory - both must name the same cache.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib", "$FindBin::Bin/../packed/lib";
use StartPath;
use Test::More;
use File::Copy qw(copy);
use PackedTest;
use KYX::Contract qw(:all);
use KYX::SetupTemp ();

my $dir = scratch();
my @programs = (greeting_program($dir, 'greet', '-T', 'greeting'));
# The packed Noctilog tools, given a -T name of their own in a copy.
for my $tool (grep { -x } map { "$PackedTest::BUILD/$_" } qw(noctilog-db noctilog)) {
    (my $copy = $tool) =~ s{.*/}{$dir/};
    copy($tool, $copy) or die "copy $tool: $!";
    chmod 0755, $copy;
    open my $fh, '+<:raw', $copy or die;
    seek $fh, -TRAILER_SIZE, 2;
    print $fh cache_block('renamed');
    close $fh;
    push @programs, $copy;
}
note 'no packed Noctilog tools: run "make build-noctilog" for the larger cases' if @programs == 1;

for my $program (@programs) {
    (my $label = $program) =~ s{.*/}{};
    my $base = "$dir/base-$label";
    mkdir $base;
    my $r = run([$program, '--help'], env => { TMPDIR => $base }, timeout => 120);
    my @caches = cache_dirs($base);
    is(scalar @caches, 1, "$label: the launcher made one cache") or diag "$r->{out}$r->{err}";
    my $digest = KYX::SetupTemp::_build_digest($program);
    ok(defined $digest, "$label: KYX::SetupTemp has a digest for it");
    like($caches[0] // '', qr{/cache-\w+-\Q${\ substr($digest // '', 0, 16)}\E\z}, "$label: both name the same cache");
}

done_testing;
