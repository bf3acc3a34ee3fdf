#!/usr/bin/perl
# sizes.pl PACKED HOST [LIBRARY...]: the packed file's size against the sum
# of what it carries (its zip archive, its FILE records' contents, and the
# interpreter host and any library carried beside it inside the launcher),
# read from its layout.
use strict;
use warnings;

my ($packed, @native) = @ARGV;
die "usage: sizes.pl PACKED HOST [LIBRARY...]\n" unless @native;
my $native = 0;
$native += -s $_ // die "$_: $!\n" for @native;
open my $fh, '<:raw', $packed or die "$packed: $!\n";
my $size = -s $fh;
seek $fh, -12, 2;
read $fh, my $tail, 12;
my ($length, $magic) = unpack 'N a8', $tail;
die "$packed: not a packed file\n" unless $magic eq "\nKYX.pm\n";
my $pos = $size - 12 - $length;
my ($records, $contents) = (0, 0);
seek $fh, $pos, 0;
my $tag;
while (read($fh, $tag, 4) == 4 && $tag eq 'FILE') {
    read $fh, my $n, 4;
    seek $fh, unpack('N', $n), 1;
    read $fh, my $m, 4;
    $m = unpack 'N', $m;
    seek $fh, $m, 1;
    $records++;
    $contents += $m;
    $pos = tell $fh;
}
my $zip = $size - 58 - $pos;
my $carried = $zip + $contents + $native;
printf "packed file        %10d bytes\n", $size;
printf "zip archive        %10d bytes\n", $zip;
printf "FILE records       %10d bytes of content in %d records\n", $contents, $records;
printf "host (+ libraries) %10d bytes\n", $native;
printf "sum carried        %10d bytes\n", $carried;
printf "size / sum         %10.3f\n", $size / $carried;
