#!/usr/bin/perl
# The main journeys and the way out of every dialog again, on a display
# with a window manager (openbox):
# it frames, places and focuses the windows, so keys and clicks take other
# paths than on the bare display the journeys run on by themselves.
use strict;
use warnings;
use FindBin;
use Test::More;

plan skip_all => 'openbox is not installed (tools/debian-packages-test.txt)'
    unless grep { -x "$_/openbox" } split /:/, $ENV{PATH};

for my $journey (qw(returning.t recovery.t daily.t leaving-dialogs.t)) {
    local $ENV{WINDOW_TEST_WM} = 'openbox';
    my $output = `$^X $FindBin::RealBin/$journey 2>&1`;
    my $status = $?;
    ok($status == 0 && $output !~ /^not ok/m, "$journey under a window manager")
        or diag($output);
}
done_testing;
