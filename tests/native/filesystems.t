# Full, noexec and read-only temporary filesystems: small tmpfs mounts in a
# mount namespace of the test's own. A full disk ends the start with status 2
# and the system's text, leaves no staging file, and the next start with
# space works; unusable bases are passed over, and when none is left the
# message says why for each.
use strict;
use warnings;
use Test::More;
use FindBin;
use File::Spec;
use lib 'lib';
use NativeTest;

plan skip_all => 'mounting test filesystems needs root' if $> != 0;
if (!$ENV{KYX_TEST_IN_NAMESPACE}) {
    $ENV{KYX_TEST_IN_NAMESPACE} = 1;
    exec 'unshare', '-m', '--propagation', 'private', $^X, (map { "-I$_" } grep { !ref } @INC), $0;
    plan skip_all => "unshare: $!";
}

my $dir = scratch();
my $script = write_script("$dir/hello.pl", "print qq{hello\\n}; exit 3;\n");
sub mount_tmpfs {
    my ($at, $options) = @_;
    mkdir $at;
    system('mount', '-t', 'tmpfs', '-o', $options, 'tmpfs', $at) == 0 or die "mount $at ($options) failed\n";
    return $at;
}
sub leftovers { return grep { /\.kyx-new\./ } glob "$_[0]/kyx-*/cache-*/{*,.*}" }

# A nearly full disk at several sizes, then the same disk with room.
my $small = mount_tmpfs("$dir/small", 'size=16k,mode=0755');
for my $size (qw(16k 256k 1m 3m)) {
    system('mount', '-o', "remount,size=$size", $small) == 0 or die "remount $size failed\n";
    my $r = run_prog(args => [$script], env => { base_env(TMPDIR => $small) }, dir => $dir);
    is $r->{status}, 2, "$size: status 2";
    like $r->{err}, qr{\A\S+: creation of \Q$small\E/kyx-\w+/cache-\w+/\S+ failed - No space left on device\.\n\z},
        "$size: one line with the system's text" or diag $r->{err};
    is $r->{out}, '', "$size: the program did not run";
    is_deeply [leftovers($small)], [], "$size: no staging file left";
}
system('mount', '-o', 'remount,size=64m', $small) == 0 or die "remount failed\n";
my $r = run_prog(args => [$script], env => { base_env(TMPDIR => $small) }, dir => $dir);
is $r->{status}, 3, 'a good start once there is space' or diag $r->{err};
is $r->{out}, "hello\n", 'the program ran';

# Unusable bases are passed over.
my $noexec = mount_tmpfs("$dir/noexec", 'noexec,mode=0755');
my $readonly = mount_tmpfs("$dir/readonly", 'ro,mode=0755');
my $good = scratch();
$r = run_prog(args => [$script], dir => $dir,
              env => { base_env(KYX_TMPDIR => $noexec, TMPDIR => $readonly, TEMP => $good) });
is $r->{status}, 3, 'noexec and read-only bases are passed over' or diag $r->{err};
ok -d "$good/" . user_dir_name(), 'the next usable base is used';
ok !-e "$noexec/" . user_dir_name(), 'nothing made on the noexec base';

# The script twin for a stock perl passes over the same bases.
my $lib = File::Spec->rel2abs("$FindBin::Bin/../../lib");
my $twin = scratch();
$r = run_prog(prog => $^X, argv0 => 'perl', dir => $dir,
              args => ["-I$lib", '-MKYX::SetupTemp', '-e', 'KYX::SetupTemp::set_kyx_temp_env(); print $ENV{KYX_TEMP}'],
              env => { base_env(KYX_PROGNAME => $script, KYX_TMPDIR => $noexec, TMPDIR => $readonly, TEMP => $twin) });
like $r->{out}, qr{\A\Q$twin\E/kyx-\w+/cache-[0-9a-f]{40}\z}, 'KYX::SetupTemp passes over noexec and read-only bases too'
    or diag $r->{err};

# A fixed directory on a noexec filesystem cannot hold the host.
$r = run_prog(args => [$script], dir => $dir, env => { base_env(KYX_GLOBAL_TEMP => "$noexec/fixed") });
is $r->{status}, 2, 'a fixed directory on a noexec filesystem: status 2';
is $r->{err}, launcher() . ": no usable temporary directory (set KYX_TMPDIR to one): KYX_GLOBAL_TEMP $noexec/fixed:"
            . " mounted noexec.\n", 'and why';

# None is usable: in a further namespace /tmp itself is read-only (remounted
# in place, so a launcher or script kept below it stays reachable), with a
# noexec and a read-only mount inside a scratch directory, and the working
# directory is one of them.
my $none = scratch();
my ($nx, $ro) = ("$none/nx", "$none/ro");
my $setup = 'mkdir "$2" "$3" && mount --bind /tmp /tmp && mount -o remount,bind,ro /tmp'
          . ' && mount -t tmpfs -o noexec tmpfs "$2" && mount -t tmpfs -o ro tmpfs "$3" && cd "$3" && exec "$0" "$1"';
$r = run_prog(prog => '/usr/bin/unshare', argv0 => 'unshare', dir => $dir,
              args => ['-m', '--propagation', 'private', 'sh', '-c', $setup, launcher(), $script, $nx, $ro],
              env => { base_env(KYX_TMPDIR => $nx, TMPDIR => $ro, TEMP => "$none/absent", HOME => $ro,
                                XDG_RUNTIME_DIR => $nx) });
is $r->{status}, 2, 'no usable base: status 2';
is $r->{err}, launcher() . ": no usable temporary directory (set KYX_TMPDIR to one): KYX_TMPDIR $nx: mounted"
            . " noexec; TMPDIR $ro: mounted read-only; TEMP $none/absent: No such file or directory; /tmp: mounted"
            . " read-only; XDG_RUNTIME_DIR $nx: mounted noexec; HOME/.cache $ro/.cache: Read-only file system.\n",
    'the message names each candidate and why';

done_testing;
