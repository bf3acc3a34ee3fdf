#!/usr/bin/perl
# KYX::Writer: the loader's image, the zip and the file's end as the
# contract lays them out; a refused cache name or source leaves no file
# and nothing staged; a link planted at the output is replaced, never
# written through.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use KYXTestKit;
use Test::More;
use File::Temp qw(tempdir);
use Archive::Zip qw(:ERROR_CODES);
use KYX::Contract qw(TRAILER_SIZE ZIP_LOCAL_TAG close_region cache_block);
use KYX::Writer;

my $dir = tempdir(CLEANUP => 1);
sub entries { opendir my $dh, $dir or die; return sort grep { !/^\.\.?$/ } readdir $dh }

my $image = "\x7fELF not really an image\n";
my $loader_file = spew("$dir/loader", $image . "FILE records the writer must not copy");
my $zip = Archive::Zip->new;
$zip->addString("print 1;\n", 'script/main.pl');
$zip->writeToFileNamed("$dir/src.kyx") == AZ_OK or die;
my $victim = spew("$dir/victim", 'keep me');
my @given = entries();

my @cases = (
    # label, cache name, source, planted link, error (undef: written)
    ['named cache', 'hello', "$dir/src.kyx", 0],
    ['cache named by digest', undef, "$dir/src.kyx", 0],
    ['over a planted link', 'hello', "$dir/src.kyx", 1],
    ['a name with a slash', 'a/b', "$dir/src.kyx", 0, qr/\Akyx\.pl: the cache name 'a\/b' must not contain '\/'\n\z/],
    ['a name like a digest', 'ab' x 20, "$dir/src.kyx", 0, qr/looks like a digest/],
    ['a source that is no zip', 'hello', $victim, 0, qr/\ARead '\Q$victim\E' error: /],
);
for my $case (@cases) {
    my ($label, $cache_name, $source, $link, $error) = @$case;
    my $out = "$dir/out";
    unlink $out;
    symlink $victim, $out or die "$!" if $link;
    open my $loader, '<:raw', $loader_file or die;
    my $ok = eval {
        KYX::Writer::write_packed(output => $out, loader => $loader, loader_size => length $image,
                                  source => $source, cache_name => $cache_name);
        1;
    };
    is slurp($victim), 'keep me', "$label: nothing written through a link";
    if ($error) {
        like $@, $error, "$label: refused in one line";
        is_deeply [entries()], [@given], "$label: no output, nothing staged";
        next;
    }
    ok $ok, "$label: written" or diag $@;
    ok -f $out && !-l $out && -x _, "$label: an executable file of its own";
    my $bytes = slurp($out);
    my $region = substr($bytes, length $image, -TRAILER_SIZE + length(cache_block('')));
    is substr($bytes, 0, length $image), $image, "$label: the loader's image, and only it, comes first";
    is substr($region, 0, 4), ZIP_LOCAL_TAG, "$label: the zip follows it";
    my $name = defined $cache_name ? $cache_name : do {
        require Digest::SHA;
        Digest::SHA::sha1_hex(substr($bytes, 0, length($bytes) - TRAILER_SIZE));
    };
    is $bytes, $image . close_region(substr($region, 0, -length cache_block('')) . cache_block($name)),
        "$label: the trailer names the cache and the region";
    my $read = Archive::Zip->new;
    is $read->read($out), AZ_OK, "$label: the zip reads back";
}

done_testing;
