# The packed file layout, byte for byte: FILE records, the zip archive with
# absolute offsets, the cache-name block, the length field and the magic.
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
my $hello = spew("$dir/hello.pl", qq{print "hi \@ARGV\\n";\n});
my $packed = pack_script($hello, "$dir/hello");

sub check_records {
    my ($label, $records) = @_;
    my @paths = map { $_->{path} } @$records;
    my %seen;
    is(scalar(grep { $seen{$_}++ } @paths), 0, "$label: one record per path");
    my @bad = grep {
        !defined $_->{crc}
        || $_->{crc} ne sprintf('%08x', Archive::Zip::computeCRC32($_->{content}))
    } @$records;
    is_deeply([map { $_->{name} } @bad], [], "$label: every name is the content's CRC-32 and the path");
}

subtest 'packed program' => sub {
    my $t = read_tail($packed);
    is($t->{magic}, MAGIC, 'magic');
    like($t->{cache_block}, qr/\A[0-9a-f]{40}\0CACHE\z/, 'cache block: 40 hex digits, one NUL, CACHE');
    is($t->{cache}, sha1_hex(substr($t->{data}, 0, $t->{size} - TRAILER_SIZE)),
       'default cache name is the SHA-1 of everything before the trailer');
    is(substr($t->{data}, 0, $t->{loader_length}), slurp("$PackedTest::BUILD/kyx-launcher"),
       'the loader is the bare launcher, byte for byte');

    my ($records, $zip_start) = parse_records($t);
    ok(scalar(@$records) > 20, 'FILE records present');
    check_records('packed', $records);
    my %paths = map { $_->{path} => 1 } @$records;
    ok($paths{$_}, "record for $_") for qw(KYX.pm KYX/Heavy.pm Archive/Zip.pm XSLoader.pm
                                             auto/Compress/Raw/Zlib/Zlib.so);
    my ($xs) = grep { $_->{path} eq 'XSLoader.pm' } @$records;
    like($xs->{content}, qr/goto \\&XSLoader::bootstrap_inherit;/, 'XSLoader always falls back to DynaLoader');
    my ($carp) = grep { $_->{path} eq 'Carp.pm' } @$records;
    like($carp->{content}, qr{\A#line 1 "/\S+/Carp\.pm"\n}, 'module records name their source file');
    unlike($carp->{content}, qr/^=head1/m, 'module records are stripped of documentation');

    is(substr($t->{data}, $zip_start, 4), ZIP_LOCAL_TAG, 'zip starts right after the last record');
    my $zip_end = $t->{size} - TRAILER_SIZE;
    is($t->{length}, ($zip_start - $t->{loader_length}) + ($zip_end - $zip_start) + CACHE_BLOCK_SIZE,
       'length field = records + zip + cache block');
    is($t->{size} - $t->{loader_length}, $t->{length} + AFTER_REGION_SIZE, 'length field and magic close the file');
    my $eocd = $t->{size} - 80;
    is(substr($t->{data}, $eocd, 4), "PK\005\006", 'end record starts 80 bytes before the end');
    my ($cd_size, $cd_offset) = unpack 'V V', substr($t->{data}, $eocd + 12, 8);
    is($eocd - $cd_size - $cd_offset, 0, 'central directory offset is absolute');
    my $first_local = unpack 'V', substr($t->{data}, $cd_offset + 42, 4);
    is($first_local, $zip_start, 'first member header offset is absolute');

    my $zip = Archive::Zip->new;
    is($zip->read($packed), AZ_OK, 'a standard zip reader opens the packed file');
    is(($zip->memberNames)[-1] =~ /\.xbm\z/ ? 'xbm' : ($zip->memberNames)[-1], 'script/main.pl',
       'runner is the last member (no Tk, no bitmaps)');
};

subtest 'plain loader' => sub {
    my $t = read_tail($KYXL);
    my ($records, $end) = parse_records($t);
    check_records('kyxl', $records);
    is($end, $t->{size} - TRAILER_SIZE, 'records are followed by the cache block: no archive');
    is($t->{length}, $end - $t->{loader_length} + CACHE_BLOCK_SIZE, 'length field = records + cache block');
    is($t->{loader_length}, -s "$PackedTest::BUILD/kyx-launcher", 'loader length = bare launcher');
};

subtest 'cache names written with -T' => sub {
    for my $case (['short', 'short'], ['x' x 50, 'x' x 40]) {
        my ($given, $want) = @$case;
        my $out = pack_script($hello, "$dir/named", '-T', $given);
        my $t = read_tail($out);
        is($t->{cache}, $want, "-T of " . length($given) . " characters");
        is(length($t->{cache_block}), CACHE_BLOCK_SIZE, 'cache block is whole');
        is(substr($t->{data}, -TRAILER_SIZE + CACHE_TAG_OFFSET, length CACHE_TAG), CACHE_TAG, 'NUL and tag after the name');
    }
};

# The stored cache name names the private directory, whatever its form.
subtest 'cache names read at start-up' => sub {
    my $show = spew("$dir/show.pl", 'print "$ENV{KYX_TEMP}\n";');
    my $base = slurp(pack_script($show, "$dir/show"));
    for my $name ('0123456789abcdef0123456789abcdef', '', 'given-name', 'x/../../elsewhere') {
        my $copy = $base;
        substr($copy, -TRAILER_SIZE, CACHE_BLOCK_SIZE) = cache_block($name);
        my $file = spew("$dir/show-copy", $copy, 0755);
        my $want = $name =~ m{/} ? sha1_hex($copy) : $name;
        my $r = run([$file], env => { TMPDIR => $dir });
        is($r->{status}, 0, "runs with cache name '$name'") or diag $r->{err};
        # A name that is not a whole-file digest is followed by the build's.
        my $build = $name =~ m{/} || $name =~ /\A[0-9a-f]{32}\z/ ? '' : '-[0-9a-f]{16}';
        like($r->{out}, qr{/kyx-\w+/cache-\Q$want\E$build\n\z}, "private directory cache-$want$build");
    }
    my $r = run([$KYXC, '-q', '-T', 'a/b', '-o', "$dir/slash", $hello], env => { TMPDIR => $dir }, timeout => 300);
    isnt($r->{status}, 0, '-T with a "/" is refused');
    like($r->{err}, qr{the cache name 'a/b' must not contain '/'}, 'with a clear message');
};

subtest 'clean setting fills every placeholder, same length' => sub {
    my $slot = '__ENV_KYX_CLEAN__' . (' ' x 15);
    my $filled = '__ENV_KYX_CLEAN__KYX_CLEAN=1' . (' ' x 4);
    my $plain = read_tail($KYXL);
    my $in_loader = () = substr($plain->{data}, 0, $plain->{loader_length}) =~ /\Q$slot\E/g;
    cmp_ok($in_loader, '>=', 1, "the launcher carries the placeholder $in_loader times");
    my $in_host = () = slurp("$PackedTest::BUILD/native/kyx-host") =~ /\Q$slot\E/g;
    cmp_ok($in_host, '>=', 2, "the host carries it $in_host times (its own, the script's)");

    my $clean = pack_script($hello, "$dir/clean", '--clean');
    my $t = read_tail($clean);
    my $loader = substr($t->{data}, 0, $t->{loader_length});
    is($t->{loader_length}, $plain->{loader_length}, 'loader length unchanged');
    is(scalar(() = $loader =~ /\Q$filled\E/g), $in_loader, 'every placeholder filled');
    is(scalar(() = $loader =~ /\Q$slot\E/g), 0, 'no placeholder left empty');

    # The host lies deflated in the image, out of the packer's reach: the
    # launcher fills its slots as it writes it out. A fixed directory keeps
    # the copy after the run.
    my $fixed = "$dir/fixed";
    mkdir $fixed, 0700 or die "$fixed: $!";
    my $r = run([$clean, 'x'], env => { TMPDIR => $dir, KYX_GLOBAL_TEMP => $fixed });
    is("$r->{status} $r->{out}", "0 hi x\n", 'the clean program runs') or diag $r->{err};
    my @copies = grep { -f } glob "$fixed/clean $fixed/*/clean $fixed/*/*/clean";
    is(scalar @copies, 1, 'one host written out') or diag "@copies";
    my $written = @copies ? slurp($copies[0]) : '';
    is(scalar(() = $written =~ /\Q$filled\E/g), $in_host, 'every placeholder of the host written out is filled');
    is(scalar(() = $written =~ /\Q$slot\E/g), 0, 'none of its placeholders left empty');
};

done_testing;
