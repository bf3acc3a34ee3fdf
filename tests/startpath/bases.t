# Temporary base directories on a noexec or read-only filesystem are passed
# over for the next candidate; when no candidate is usable the start fails
# with one line that says so and names KYX_TMPDIR.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib", "$FindBin::Bin/../packed/lib";
use StartPath;
BEGIN { private_mounts() }
use Test::More;
use PackedTest;

my $dir = scratch();
my $program = greeting_program($dir, 'greet');
my $noexec = mount_tmpfs("$dir/noexec", 'size=16m,noexec');
my $readonly = mount_tmpfs("$dir/readonly", 'size=1m,ro');
my %unset = map { $_ => undef } qw(TMPDIR TEMPDIR TEMP TMP);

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
KYX_TMPDIR=/tmp/noexec TMPDIR=/tmp/ro exec /tmp/prog/greet there
EOS
my $r = run(['unshare', '-m', '--propagation', 'private', '--', 'sh', '-c', $shell, 'sh', $program],
            env => \%unset, timeout => 60);
is(join('; ', failure_problems($r, undef)), '', 'no usable base: one line, status 2');
like($r->{err}, qr/KYX_TMPDIR/, 'no usable base: the message names KYX_TMPDIR');

done_testing;
