#!/usr/bin/perl
# Writes the benchmark fixture into DIR: 2,000 modules as a plain
# directory (DIR/plain/lib) and as an archive (DIR/bench.kyx), plus a main
# script that loads 300 of them, in both places.
use strict;
use warnings;
use Archive::Zip qw(:ERROR_CODES :CONSTANTS);
use File::Path qw(mkpath);

my $dir = shift or die "usage: $0 DIR\n";
my ($total, $loaded) = (2000, 300);

sub module_text {
    my ($n) = @_;
    my $subs = join '', map { "sub f$_ { my (\$x) = \@_; return \$x * $_ + $n }\n" } 1 .. 40;
    return "package Bench::M$n;\nuse strict;\nuse warnings;\nour \$VERSION = '1.0';\n$subs\n"
         . "# padding so the module has a typical size\n" . ("# " . ('x' x 70) . "\n") x 20 . "1;\n";
}

my $main = join('', map { "require Bench::M$_;\n" } map { $_ * int($total / $loaded) } 0 .. $loaded - 1)
         . "print \"loaded $loaded modules\\n\" if \$ENV{BENCH_VERBOSE};\n1;\n";

mkpath("$dir/plain/lib/Bench");
my $zip = Archive::Zip->new;
for my $n (0 .. $total - 2) {
    my $text = module_text($n);
    open my $fh, '>', "$dir/plain/lib/Bench/M$n.pm" or die $!;
    print $fh $text;
    close $fh;
    $zip->addString($text, "lib/Bench/M$n.pm")->desiredCompressionMethod(COMPRESSION_DEFLATED);
}
open my $fh, '>', "$dir/plain/main.pl" or die $!;
print $fh $main;
close $fh;
$zip->addString($main, 'script/main.pl')->desiredCompressionMethod(COMPRESSION_DEFLATED);
$zip->writeToFileNamed("$dir/bench.kyx") == AZ_OK or die "cannot write $dir/bench.kyx\n";
print "fixture: $total members, main script loads $loaded modules, in $dir\n";
