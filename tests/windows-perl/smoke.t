#!/usr/bin/perl
# The Windows Perl under wine, from copies of its tree in other places (one
# with a space in its path): the core XS modules load and agree with this
# machine's Perl, and @INC lies inside the copy, so nothing depends on where
# the tree was built.
use strict;
use warnings;
use Test::More;
use MIME::Base64 ();
use Digest::SHA qw(sha1_hex);
use Compress::Zlib ();
use Encode ();

my $tree = $ENV{KYX_WINDOWS_PERL} or plan skip_all => 'KYX_WINDOWS_PERL is not set';
my $scratch = $ENV{KYX_TEST_SCRATCH} or die "KYX_TEST_SCRATCH is not set\n";

sub windows_path { my ($p) = @_; $p =~ tr{/}{\\}; return "Z:$p" }

# Hard links: a copy in moments, and the build tree is never written.
sub copy_tree {
    my ($to) = @_;
    system('cp', '-al', $tree, $to) == 0 or die "cannot copy $tree to $to\n";
    return $to;
}

# Runs perl.exe with a script file; returns its output with CRLF as LF.
sub run_perl {
    my ($copy, $script, @args) = @_;
    my $file = "$scratch/script.pl";
    open my $fh, '>:raw', $file or die "$file: $!\n";
    print {$fh} $script;
    close $fh;
    my $pid = open my $out, '-|';
    die "fork: $!\n" unless defined $pid;
    if (!$pid) {
        chdir $scratch or die "$scratch: $!\n";
        exec 'wine', "$copy/bin/perl.exe", windows_path($file), @args;
        die "wine: $!\n";
    }
    local $/;
    my $text = <$out> // '';
    close $out;
    $text =~ s/\r\n/\n/g;
    return ($text, $?);
}

my $moved = copy_tree("$scratch/moved");
my $spaced = "$scratch/a dir with spaces";
mkdir $spaced or die "$spaced: $!\n";
copy_tree("$spaced/perl");

subtest 'the first line of a packed program: POSIX and List::Util' => sub {
    my $pid = open my $out, '-|', 'wine', "$moved/bin/perl.exe", '-MPOSIX', '-MList::Util=sum', '-e', 'print sum(1..4)';
    my $text = do { local $/; <$out> };
    close $out;
    is $text, '10', 'sum(1..4)';
    is $?, 0, 'exit status';
};

# What the Windows side computes; the Linux side checks it.
my $payload = join '', map { chr } 0 .. 255, 0x263A, 0x10348, 0xFFFD, 0x1F600;
my $work = <<'PERL';
use strict; use warnings;
use Digest::SHA qw(sha1_hex);
use Storable qw(freeze thaw);
use Compress::Raw::Zlib;
use Encode qw(encode decode);
use Data::Dumper;
use MIME::Base64 qw(encode_base64 decode_base64);
binmode STDOUT;
my ($gz_file) = @ARGV;
my $text = decode('UTF-8', decode_base64('@PAYLOAD@'));
my $bytes = encode('UTF-8', $text);
print "sha1 ", sha1_hex($bytes), "\n";
print "utf8 ", (decode('UTF-8', $bytes) eq $text ? 'same' : 'differs'), "\n";
my $value = { list => [1, 2.5, 'three', undef], text => $text, nested => { deep => [ { x => -7 } ] } };
local $Data::Dumper::Sortkeys = 1; local $Data::Dumper::Indent = 0;
print "storable ", (Dumper(thaw(freeze($value))) eq Dumper($value) ? 'same' : 'differs'), "\n";
my ($deflate) = Compress::Raw::Zlib::Deflate->new(-WindowBits => WANT_GZIP, -AppendOutput => 1);
my $gz = '';
$deflate->deflate($bytes, $gz) == Z_OK or die "deflate";
$deflate->flush($gz) == Z_OK or die "flush";
my ($inflate) = Compress::Raw::Zlib::Inflate->new(-WindowBits => WANT_GZIP_OR_ZLIB);
my $copy = $gz;
my $back = '';
$inflate->inflate($copy, $back);
print "gzip ", ($back eq $bytes ? 'same' : 'differs'), "\n";
open my $fh, '>:raw', $gz_file or die "$gz_file: $!";
print {$fh} $gz;
close $fh or die "$gz_file: $!";
print "inc $_\n" for @INC;
PERL
my $bytes = Encode::encode('UTF-8', $payload);
$work =~ s/\@PAYLOAD\@/MIME::Base64::encode_base64($bytes, '')/e;

for my $copy ($moved, "$spaced/perl") {
    subtest "modules from the copy in '$copy'" => sub {
        my $gz_file = "$scratch/out.gz";
        unlink $gz_file;
        my ($text, $status) = run_perl($copy, $work, windows_path($gz_file));
        is $status, 0, 'exit status' or diag $text;
        my %said;
        my @inc;
        for (split /\n/, $text) {
            my ($k, $v) = split / /, $_, 2;
            if ($k eq 'inc') { push @inc, $v } else { $said{$k} = $v }
        }
        is $said{sha1}, sha1_hex($bytes), 'Digest::SHA gives the SHA-1 that Linux gives';
        is $said{utf8}, 'same', 'Encode round trip through UTF-8, all planes';
        is $said{storable}, 'same', 'Storable freeze/thaw keeps the value';
        is $said{gzip}, 'same', 'Compress::Raw::Zlib gzip round trip';
        my $gz = do { local $/; open my $fh, '<:raw', $gz_file or die "$gz_file: $!\n"; <$fh> };
        is Compress::Zlib::memGunzip($gz), $bytes, 'its gzip stream reads back on Linux';
        ok @inc >= 2, '@INC has the library directories' or diag $text;
        my $inside = lc(windows_path($copy)) . '\\';
        my @outside = grep { my $p = lc $_; $p =~ tr{/}{\\}; index($p, $inside) != 0 } @inc;
        is_deeply \@outside, [], '@INC lies inside the copy';
    };
}

done_testing;
