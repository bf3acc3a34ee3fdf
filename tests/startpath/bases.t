# Temporary base directories on a noexec or read-only filesystem are passed
# over for the next candidate; when another user has made every shared base
# unusable, a directory of the user's own serves ($XDG_RUNTIME_DIR, then
# $HOME/.cache), never the current directory; when no candidate is usable
# the start fails with one line that says so and names KYX_TMPDIR.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib", "$FindBin::Bin/../packed/lib";
use StartPath;
BEGIN { private_mounts() }
use Test::More;
use File::Temp qw(tempdir);
use File::Copy qw(copy);
use PackedTest;

my $dir = scratch();
my $program = greeting_program($dir, 'greet');
my $noexec = mount_tmpfs("$dir/noexec", 'size=16m,noexec');
my $readonly = mount_tmpfs("$dir/readonly", 'size=1m,ro');
my %unset = map { $_ => undef } qw(TMPDIR TEMPDIR TEMP TMP XDG_RUNTIME_DIR);

# variables naming the candidates; the usable one is always TEMPDIR
my @cases = (
    ['TMPDIR on a noexec filesystem',   { TMPDIR => $noexec }],
    ['TMPDIR on a read-only filesystem', { TMPDIR => $readonly }],
    ['KYX_TMPDIR noexec, TMPDIR read-only', { KYX_TMPDIR => $noexec, TMPDIR => $readonly }],
);
my $n = 0;
for my $case (@cases) {
    my ($label, $env) = @$case;
    my $usable = "$dir/usable" . ++$n;
    mkdir $usable;
    my $r = run([$program, 'there'], env => { %unset, %$env, TEMPDIR => $usable }, timeout => 60);
    is("$r->{status} $r->{out}$r->{err}", "0 hello there\n", "$label: the program runs");
    ok(scalar(cache_dirs($usable)), "$label: from the next candidate");
}

# Another user (root here) has made our top directory in every shared base,
# /tmp included; the program runs as a user the test creates, from a
# directory of theirs.
{
    my $area = tempdir('kyx-bases-XXXXXX', DIR => '/tmp', CLEANUP => 1);
    chmod 0755, $area;
    my ($user, $uid, $gid) = second_user("$area/home");
    my @planted = ("/tmp/kyx-$user", "$area/base/kyx-$user");
    mkdir "$area/base", 0777;
    chmod 01777, "$area/base";
    for my $top (@planted) { mkdir $top, 0777; chmod 0777, $top }
    for my $own ("$area/home", "$area/cwd", "$area/runtime") { mkdir $own, 0700; chown $uid, $gid, $own }
    copy($program, "$area/greet") or die "copy: $!";
    chmod 0755, "$area/greet";
    for my $case (['$XDG_RUNTIME_DIR', "$area/runtime", "$area/runtime"], ['$HOME/.cache', undef, "$area/home/.cache"]) {
        my ($label, $runtime, $want) = @$case;
        my @env = ("HOME=$area/home", "TMPDIR=$area/base", defined $runtime ? "XDG_RUNTIME_DIR=$runtime" : ());
        my $r = run(['runuser', '-u', $user, '--', 'env', '-u', 'XDG_RUNTIME_DIR', @env, "$area/greet", 'there'],
                    env => \%unset, cwd => "$area/cwd", timeout => 60);
        is("$r->{status} $r->{out}$r->{err}", "0 hello there\n", "bases taken by another user, $label: the program runs");
        is(scalar(cache_dirs($want)), 1, "bases taken by another user: the cache is in $label");
        opendir my $dh, "$area/cwd" or die $!;
        is(join(' ', grep { !/\A\.\.?\z/ } readdir $dh), '', "bases taken by another user, $label: nothing in the current directory");
    }
    rmdir $_ for @planted;
}

# No usable candidate at all: /tmp is read-only and "." too. A nested
# namespace hides the real /tmp; the program runs from a directory mounted
# below the read-only one.
my $shell = <<'EOS';
set -e
exec 3<"$1"
mount -t tmpfs -o size=16m,mode=0755 kyx-test /tmp
mkdir /tmp/prog /tmp/noexec /tmp/ro
mount -t tmpfs -o size=16m,mode=0755 kyx-test /tmp/prog
cat <&3 >/tmp/prog/greet
chmod 0755 /tmp/prog/greet
mount -t tmpfs -o size=16m,noexec kyx-test /tmp/noexec
mount -t tmpfs -o size=1m,ro kyx-test /tmp/ro
mount -o remount,ro /tmp
cd /tmp/ro
HOME=/tmp/ro KYX_TMPDIR=/tmp/noexec TMPDIR=/tmp/ro exec /tmp/prog/greet there
EOS
my $r = run(['unshare', '-m', '--propagation', 'private', '--', 'sh', '-c', $shell, 'sh', $program],
            env => \%unset, timeout => 60);
is(join('; ', failure_problems($r, undef)), '', 'no usable base: one line, status 2');
like($r->{err}, qr/KYX_TMPDIR/, 'no usable base: the message names KYX_TMPDIR');

done_testing;
