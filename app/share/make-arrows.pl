#!/usr/bin/perl
# Draws the back button's two arrow images (RGBA PNG, a blue arrow on an
# olive square: up 42x50, left 50x42) into this directory and writes their
# base64 text into Noctilog/Arrows.pm, where the options defaults take them.
# Run it again only to change the pictures.
use strict;
use warnings;
use Compress::Zlib qw(compress crc32);
use File::Basename qw(dirname);
use MIME::Base64 qw(encode_base64);

my $here = dirname(__FILE__);
my $olive = [128, 128, 0, 255];
my $blue  = [30, 60, 220, 255];

# An upward arrow in a w x h box: a triangle head over a shaft.
sub up_arrow {
    my ($w, $h) = @_;
    my @px;
    for my $y (0 .. $h - 1) {
        for my $x (0 .. $w - 1) {
            my $cx = abs($x + 0.5 - $w / 2);
            my $head = $y >= 4 && $y < $h * 0.5 && $cx <= ($y - 4) * ($w / 2 - 3) / ($h * 0.5 - 4);
            my $shaft = $y >= $h * 0.5 && $y < $h - 4 && $cx <= $w / 7;
            $px[$y][$x] = $head || $shaft ? $blue : $olive;
        }
    }
    return \@px;
}

sub rotate_left {    # the up arrow turned to point left
    my ($px) = @_;
    my ($h, $w) = (scalar @$px, scalar @{ $px->[0] });
    my @out;
    for my $y (0 .. $w - 1) { for my $x (0 .. $h - 1) { $out[$y][$x] = $px->[$x][$w - 1 - $y] } }
    return \@out;
}

sub png {
    my ($px) = @_;
    my ($h, $w) = (scalar @$px, scalar @{ $px->[0] });
    my $raw = join '', map { "\0" . join '', map { pack 'C4', @$_ } @$_ } @$px;
    my $chunk = sub { my ($t, $d) = @_; pack('N', length $d) . $t . $d . pack('N', crc32($t . $d)) };
    return "\x89PNG\r\n\x1a\n"
         . $chunk->('IHDR', pack('NNCCCCC', $w, $h, 8, 6, 0, 0, 0))
         . $chunk->('IDAT', compress($raw, 9))
         . $chunk->('IEND', '');
}

my $up = up_arrow(42, 50);
my %png = ('up-arrow' => png($up), 'back-arrow' => png(rotate_left($up)));
my $module = "package Noctilog::Arrows;\n"
  . "# The back button's default images: base64 PNG text in lines of 72 characters.\n"
  . "# Written by app/share/make-arrows.pl from the PNG files beside it.\n"
  . "use strict;\nuse warnings;\n\nour %BASE64 = (\n";
for my $name (sort keys %png) {
    open my $fh, '>:raw', "$here/$name.png" or die "$here/$name.png: $!\n";
    print {$fh} $png{$name};
    close $fh;
    (my $b64 = encode_base64($png{$name}, '')) =~ s/(.{1,72})/$1\n/g;
    $module .= "    '$name' => <<'END',\n${b64}END\n";
}
$module .= ");\n\n1;\n";
open my $fh, '>', "$here/../lib/Noctilog/Arrows.pm" or die "Arrows.pm: $!\n";
print {$fh} $module;
close $fh;
