# A build can be checked: packing the same program twice gives the same
# bytes, times come from SOURCE_DATE_EPOCH when it is set, the trailer
# names the cache by the SHA-1 of everything before it unless -T says
# otherwise, and a second "make" with nothing changed has nothing to do.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use PackedTest;
use KYX::Contract qw(:all);
use Archive::Zip qw(:ERROR_CODES);
use Digest::SHA qw(sha1_hex);

my $dir = scratch();
mkdir "$dir/lib";
spew("$dir/lib/Dream.pm", "package Dream;\nsub f { require Data::Dumper; Data::Dumper::Dumper([1]) }\n1;\n");
my $script = spew("$dir/app.pl", "use Dream;\nprint Dream::f();\n");
utime 1_600_000_000, 1_600_000_000, "$dir/lib/Dream.pm", $script;

mkdir "$dir/$_" for qw(one two);
my $first = slurp(pack_script($script, "$dir/one/app", '-I', "$dir/lib"));
# The second pack runs with its clock two days on (libfaketime): no time of
# packing may reach the file.
my $faketime = '/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1';
die "no $faketime: install the packages of tools/debian-packages-test.txt\n" unless -e $faketime;
my $second = do {
    local @ENV{qw(LD_PRELOAD FAKETIME)} = ($faketime, '+2d');
    slurp(pack_script($script, "$dir/two/app", '-I', "$dir/lib"));
};
ok($first eq $second, 'two packs two days apart are byte for byte the same');

{
    local $ENV{SOURCE_DATE_EPOCH} = 1_700_000_000;
    pack_script($script, "$dir/epoch", '-I', "$dir/lib");
}
my $zip = Archive::Zip->new;
is($zip->read("$dir/epoch"), AZ_OK, 'the archive reads');
my %time = map { ($_->fileName => $_->lastModTime) } $zip->members;
is($time{'META.yml'}, 1_700_000_000, 'generated members carry SOURCE_DATE_EPOCH');
is($time{'lib/Dream.pm'}, 1_700_000_000, 'filtered modules too');
is($time{'script/app.pl'}, 1_600_000_000, 'files older than it keep their own time');
ok((grep { $_ > 1_700_000_000 } values %time) == 0, 'nothing is newer than SOURCE_DATE_EPOCH');

my $plain = Archive::Zip->new("$dir/one/app");
cmp_ok(abs(time - $plain->memberNamed('META.yml')->lastModTime), '>', 600,
       'without it, generated members carry the packed files\' time, not the packing time');

# The trailer's cache name.
my $tail = read_tail("$dir/one/app");
my $before = substr($tail->{data}, 0, $tail->{size} - TRAILER_SIZE);
is($tail->{cache}, sha1_hex($before), 'the default cache name is the SHA-1 of all bytes before the trailer');
is($tail->{cache_block}, $tail->{cache} . CACHE_TAG, '40 hex digits, one NUL, "CACHE"');
for my $case (['dream-1', 'dream-1'], ['x' x 50, 'x' x 40]) {
    my ($given, $kept) = @$case;
    my $named = read_tail(pack_script($script, "$dir/named", '-I', "$dir/lib", '-T', $given));
    is($named->{cache_block}, cache_block($kept), "-T wins over the digest (" . length($given) . " characters given)");
}
my $r = run(["$dir/one/app"], env => { TMPDIR => $dir });
is($r->{out}, "\$VAR1 = [\n          1\n        ];\n", 'the packed program runs') or diag $r->{err};
ok(-d (glob("$dir/kyx-root*/cache-$tail->{cache}"))[0] // '', 'in the cache directory named in its trailer');

# A second make with nothing changed has nothing to do: the loader (and so
# every program packed with it) is not rebuilt because the launcher was
# installed again.
SKIP: {
    my @targets = grep { -e } map { "$PackedTest::BUILD/$_" } qw(kyxl kyxc);
    skip 'not built by make', 1 unless @targets == 2;
    my $make = run(['make', '-q', '-C', $ROOT, "BUILD=$PackedTest::BUILD", @targets], timeout => 120);
    is($make->{status}, 0, 'make has nothing to do for ' . join(' ', map { m{([^/]+)\z} } @targets))
        or diag run(['make', '-n', '-C', $ROOT, "BUILD=$PackedTest::BUILD", @targets])->{out};
}

done_testing;
