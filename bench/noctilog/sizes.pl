#!/usr/bin/perl
# sizes.pl PACKED HOST LIBPERL: the packed file's size against the sum of
# what it carries (its zip archive, its FILE records' contents, and the
# interpreter host and library inside the launcher), read from its layout.
use strict;
use warnings;

my ($packed, $host, $libperl) = @ARGV;
die "usage: sizes.pl PACKED HOST LIBPERL\n" unless defined $libperl;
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
my $carried = $zip + $contents + (-s $host) + (-s $libperl);
printf "packed file        %10d bytes\n", $size;
printf "zip archive        %10d bytes\n", $zip;
printf "FILE records       %10d bytes of content in %d records\n", $contents, $records;
printf "host + libperl     %10d bytes\n", (-s $host) + (-s $libperl);
printf "sum carried        %10d bytes\n", $carried;
printf "size / sum         %10.3f\n", $size / $carried;
