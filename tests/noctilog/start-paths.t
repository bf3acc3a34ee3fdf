#!/usr/bin/perl
# build/noctilog finds itself however it is started: through PATH, from
# another working directory, by a relative path, and under a user name with
# spaces and dots. Each start runs the whole chain (launcher, host,
# bootstrap, archive, diary.pl) with the system's Perl hidden; the diary's
# --help needs no display.
use strict;
use warnings;
use FindBin;
use File::Copy qw(copy);
use File::Temp qw(tempdir);
use Test::More;

my $root = "$FindBin::RealBin/../..";
my $no_perl = "$root/tests/packed/lib/no-perl-run";
-x "$root/build/noctilog" or BAIL_OUT('build/noctilog is not built (make build)');

# A world-readable copy in a directory of its own, so that another user
# can start it too.
my $area = tempdir(CLEANUP => 1);
chmod 0755, $area;
mkdir "$area/bin" or die $!;
copy("$root/build/noctilog", "$area/bin/noctilog") or die "copy: $!";
chmod 0755, "$area/bin/noctilog";
mkdir "$area/elsewhere" or die $!;
mkdir "$area/tmp" or die $!;
chmod 01777, "$area/tmp";
delete @ENV{grep { /^KYX_/ } keys %ENV};
$ENV{TMPDIR} = "$area/tmp";

sub run_in {
    my ($dir, @command) = @_;
    my $pid = open my $out, '-|' // die "fork: $!";
    if (!$pid) {
        open STDERR, '>&', \*STDOUT;
        chdir $dir or die "chdir $dir: $!";
        exec($no_perl, @command) or exit 127;
    }
    local $/;
    my $text = <$out>;
    close $out;
    return ($? >> 8, $text);
}

my @starts = (
    [ 'through PATH',          "$area/elsewhere", 'env', "PATH=$area/bin:/usr/bin:/bin", 'noctilog' ],
    [ 'from another directory', "$area/elsewhere", "$area/bin/noctilog" ],
    [ 'by a relative path',     "$area/elsewhere", '../bin/noctilog' ],
    [ 'as ./noctilog',          "$area/bin",       './noctilog' ],
);
for my $start (@starts) {
    my ($name, $dir, @command) = @$start;
    my ($status, $out) = run_in($dir, @command, '--help');
    is($status, 0, "$name: status 0") or diag($out);
    like($out, qr/^Usage: diary\.pl/m, "$name: the diary runs");
}

my @caches = glob "$area/tmp/kyx-root/cache-*";
is(scalar @caches, 1, 'every way of starting found the same file and shares one cache directory')
    or diag("@caches");

# A user whose name has a space and dots, in a password database of this
# test's own (bound over /etc/passwd in a private mount namespace).
SKIP: {
    skip 'needs root for a private mount namespace', 4 if $> != 0;
    my $uid = 47123;
    open my $in, '<', '/etc/passwd' or die $!;
    open my $out, '>', "$area/passwd" or die $!;
    print $out $_ while <$in>;
    print $out "night owl.jr:x:${uid}:${uid}::${area}:/bin/sh\n";
    close $out;
    my $script = q{mount --bind "$1" /etc/passwd && shift && exec "$@"};
    my ($status, $text) = run_in("$area/elsewhere", 'unshare', '-m', '--propagation', 'private',
        '/bin/sh', '-c', $script, 'sh', "$area/passwd",
        'setpriv', "--reuid=$uid", "--regid=$uid", '--clear-groups',
        'env', "HOME=$area", "$area/bin/noctilog", '--help');
    is($status, 0, 'a user named "night owl.jr" can start it') or diag($text);
    like($text, qr/^Usage: diary\.pl/m, 'and the diary runs');
    my $top = "$area/tmp/kyx-night_owl_jr";
    ok(-d $top, 'the user directory name has the space and dots made safe');
    my @st = stat $top;
    is(sprintf('%o/%d', $st[2] & 07777, $st[4]), "700/$uid", 'it is that user\'s alone (0700)');
}

done_testing;
