#!/usr/bin/perl
# The night with the diary (tests/app-window/daily.t, real X input only)
# against the packed program build/noctilog.
use strict;
use warnings;
use FindBin;

my $root = "$FindBin::RealBin/../..";
my $noctilog = "$root/build/noctilog";
unless (-x $noctilog) {
    print "Bail out! build/noctilog is not built (make build)\n";
    exit 255;
}
$ENV{NOCTILOG_PROGRAM} = $noctilog;
exec($^X, "$root/tests/app-window/daily.t") or die "unable to run daily.t: $!\n";
