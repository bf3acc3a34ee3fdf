#!/usr/bin/perl
# The night with the diary (tests/app-window/daily.t, real X input only)
# against build/windows/noctilog.exe under wine. Wine gives the diary its
# own %APPDATA% in the prefix, whatever the environment says: the diary's
# options there are set aside for the run and put back after it, so the
# other tests still meet a diary that offers nothing at start.
use strict;
use warnings;
use FindBin;
use File::Path qw(remove_tree);
use File::Temp qw(tempdir);

my $root = "$FindBin::RealBin/../..";
my $build = $ENV{KYX_WIN_BUILD} // "$root/build/windows";
my $exe = "$build/noctilog.exe";
unless (-f $exe && $ENV{WINEPREFIX}) {
    print "Bail out! $exe is not built or WINEPREFIX is not set (run through tests/windows/run.sh)\n";
    exit 255;
}
my ($appdata) = grep { -d } glob("$ENV{WINEPREFIX}/drive_c/users/*/AppData/Roaming");
$appdata //= "$ENV{WINEPREFIX}/drive_c/users/" . ($ENV{USER} // getpwuid $>) . '/AppData/Roaming';
my $options = "$appdata/Noctilog";
my $aside = tempdir(CLEANUP => 1) . '/Noctilog';
rename $options, $aside if -e $options;

# The wrapper the night starts as its program.
my $wrapper = tempdir(CLEANUP => 1) . '/noctilog';
open my $fh, '>', $wrapper or die "$wrapper: $!\n";
print {$fh} "#!/bin/sh\nexec wine '$exe'\n";
close $fh;
chmod 0755, $wrapper;
$ENV{NOCTILOG_PROGRAM} = $wrapper;
$ENV{NOCTILOG_UNDER_WINE} = 1;
# The file's wine session serves the clipboard on run.sh's display.
$ENV{WINDOW_TEST_DISPLAY} = $ENV{DISPLAY} if $ENV{DISPLAY};
$ENV{WINDOW_TEST_ALARM} //= 900;

my $pid = fork // die "fork: $!\n";
if (!$pid) { exec($^X, "$root/tests/app-window/daily.t") or die "unable to run daily.t: $!\n" }
waitpid $pid, 0;
my $status = $?;
remove_tree($options);
rename $aside, $options if -e $aside;
exit($status >> 8 || ($status ? 1 : 0));
