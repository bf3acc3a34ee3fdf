package OwnMounts;
# `use OwnMounts;` runs the test again in a mount namespace of its own, so it
# may mount a small tmpfs without touching the machine's mounts. Load it
# after Test::More: it skips the test where that cannot be done.
use strict;
use warnings;
use Test::More ();

sub import {
    return if $ENV{NOCTILOG_TEST_NS};
    Test::More::plan(skip_all => 'mounting a tmpfs needs root') unless $> == 0;
    $ENV{NOCTILOG_TEST_NS} = 1;
    { no warnings 'exec'; exec 'unshare', '--mount', '--propagation', 'private', $^X, $0 }
    Test::More::plan(skip_all => "unshare is not available: $!");
}

1;
