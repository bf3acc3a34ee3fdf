#!/usr/bin/perl
# Perl/Tk of the Windows Perl under wine with a private Xvfb: a window with
# PNG and JPEG photos (written by Tk::PNG and Tk::JPEG, read back) shows on
# the X server, and its pixels come back as they were put.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use POSIX qw(WNOHANG);
use WindowsPerlTest;

my $tree = $ENV{KYX_WINDOWS_PERL} or plan skip_all => 'KYX_WINDOWS_PERL is not set';
my $scratch = $ENV{KYX_TEST_SCRATCH} or die "KYX_TEST_SCRATCH is not set\n";
plan skip_all => 'no Tk in the Windows Perl (tools/windows-modules/build.sh)' unless -d "$tree/site/lib/Tk";

my $script = <<'PERL';
use strict; use warnings;
use Tk; use Tk::PNG; use Tk::JPEG;
my ($dir) = @ARGV;
my $mw = MainWindow->new(-title => 'KYX Tk check');
my $src = $mw->Photo(-width => 16, -height => 8);
$src->put('#ff0000', -to => 0, 0, 8, 8);
$src->put('#0000ff', -to => 8, 0, 16, 8);
my @out;
for my $format (qw(png jpeg)) {
    my $file = "$dir\\check.$format";
    $src->write($file, -format => $format);
    my $back = $mw->Photo(-file => $file, -format => $format);
    $mw->Label(-image => $back)->pack;
    push @out, join ' ', $format, $back->width, $back->height, $back->get(2, 2), $back->get(13, 5);
}
$mw->Label(-text => 'Tk under wine')->pack;
$mw->update;
push @out, 'mapped ' . $mw->ismapped;
open my $fh, '>', "$dir\\shown.tmp" or die $!;
print {$fh} map { "$_\n" } @out;
close $fh;
rename "$dir\\shown.tmp", "$dir\\shown" or die $!;
# Stays until the test has looked at the X server.
$mw->repeat(100, sub { exit 0 if -e "$dir\\quit" });
$mw->after(60000, sub { exit 3 });
MainLoop;
PERL

my $dir = "$scratch/tk";
mkdir $dir or die "$dir: $!\n";
open my $fh, '>', "$dir/check.pl" or die $!;
print {$fh} $script;
close $fh;

local $ENV{DISPLAY} = start_xvfb();
my $pid = fork // die "fork: $!";
if (!$pid) {
    chdir $dir or die;
    exec 'wine', "$tree/bin/perl.exe", windows_path("$dir/check.pl"), windows_path($dir);
    exit 127;
}
wait_until(120, sub { -e "$dir/shown" || waitpid($pid, WNOHANG) > 0 });
ok -e "$dir/shown", 'the Tk program reached its shown window' or BAIL_OUT('no window');
my %seen = map { /^(\S+) (.*)/ ? ($1 => $2) : () } do { open my $in, '<', "$dir/shown" or die $!; <$in> };
s/\r//g for values %seen;
is $seen{png}, '16 8 255 0 0 0 0 255', 'PNG: written and read back, the same pixels';
like $seen{jpeg} // '', qr/^16 8 (2[3-5]\d|22\d) \d{1,2} \d{1,2} /, 'JPEG: written and read back, red at the left';
like $seen{jpeg} // '', qr/ \d{1,2} \d{1,2} (2[3-5]\d|22\d)$/, 'JPEG: blue at the right';
is $seen{mapped}, 1, 'Tk says the window is mapped';

my $tree_text = `xwininfo -root -tree`;
like $tree_text, qr/"KYX Tk check"/, 'the X server shows the window by its title';

open my $q, '>', "$dir/quit" or die $!;
close $q;
waitpid $pid, 0;
is $? >> 8, 0, 'the program ends when asked';
done_testing;
