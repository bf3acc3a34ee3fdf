# Bad input and hostile temporary areas: a clear message and a non-zero
# status, never a crash; planted top directories are refused.
use strict;
use warnings;
use Test::More;
use lib 'lib';
use NativeTest;
use File::Path qw(make_path);

my $dir = scratch();
my $script = report_script("$dir/report.pl");
my $L = launcher();

# The private directory cannot be created.
my $r = run_prog(args => [$script], env => { base_env(KYX_GLOBAL_TEMP => "$dir/missing/private") }, dir => $dir);
is $r->{status}, 2, 'status 2 when the private directory cannot be created';
is $r->{err}, "$L: no usable temporary directory (set KYX_TMPDIR to one): KYX_GLOBAL_TEMP $dir/missing/private: No such"
            . " file or directory.\n",
    'message names the directory and the error';

# A carried file cannot be created: a directory stands where the host belongs.
my $blocked_base = "$dir/blocked";
my $blocked = launcher_cache_in($blocked_base);
make_path($blocked, { mode => 0700 });
mkdir "$blocked/test-launcher";
$r = run_prog(args => [$script], env => { base_env(KYX_GLOBAL_TEMP => $blocked_base) }, dir => $dir);
is $r->{status}, 2, 'status 2 when a carried file cannot be created';
is $r->{err}, "$L: creation of $blocked/test-launcher failed - Is a directory.\n",
    'message names the host\'s target path';
opendir my $dh, $blocked or die $!;
is_deeply [sort grep { !/\A\.\.?\z/ } readdir $dh], ['.kyx-use', 'test-launcher'], 'nothing else left behind, no staging file';

# A host copy of the right size that cannot run (left damaged, say) is
# written again.
my $damaged_base = "$dir/damaged";
my $damaged = launcher_cache_in($damaged_base);
make_path($damaged, { mode => 0700 });
write_script("$damaged/test-launcher", "\0" x -s host());
chmod 0755, "$damaged/test-launcher";
$r = run_prog(args => [$script], env => { base_env(KYX_GLOBAL_TEMP => $damaged_base) }, dir => $dir);
is $r->{status}, 0, 'a damaged host copy of the right size is repaired' or diag $r->{err};
is -s "$damaged/test-launcher", -s host(), 'and rewritten in full';

# An unreadable program file.
for my $case (['missing file', "$dir/nope.pl"], ['directory', $dir]) {
    my ($what, $file) = @$case;
    $r = run_prog(args => [$file], env => { base_env(TMPDIR => $dir) }, dir => $dir);
    ok $r->{status} != 0 && !($r->{status} > 128 && $r->{status} < 192), "$what: non-zero status, no crash ($r->{status})";
    like $r->{err}, qr/cannot read program file \Q$file\E/, "$what: message";
}

# A PATH of 40,000 characters and an environment of 10,000 variables.
my $long_path = join ':', ('/nonexistent/' . ('p' x 80)) x 450, '/usr/bin', '/bin';
cmp_ok length $long_path, '>', 40_000, 'long PATH';
$r = run_prog(prog => $L, argv0 => 'test-launcher', args => [$script], dir => $dir,
              env => { base_env(TMPDIR => $dir, PATH => $long_path) });
is $r->{status}, 0, 'runs with a 40,000-character PATH' or diag $r->{err};
ok parse_report($r->{out})->{env}{PATH} eq $long_path, 'PATH kept whole';

my %big = base_env(TMPDIR => $dir, map { ("VAR_$_" => "value $_") } 1 .. 10_000);
my $count = write_script("$dir/count.pl", 'print scalar(grep /^VAR_/, keys %ENV), " $ENV{VAR_9999}\n";');
$r = run_prog(args => [$count], env => \%big, dir => $dir);
is $r->{status}, 0, 'runs with 10,000 variables' or diag $r->{err};
is $r->{out}, "10000 value 9999\n", 'all of them reach the script';

# A top directory planted by someone else is refused for the next base.
SKIP: {
    skip 'planting another user\'s directories needs root', 14 if $> != 0;
    my $nobody = getpwnam('nobody') // skip 'no user nobody', 14;
    my $top = user_dir_name();

    my @plants = (
        ['a symbolic link', sub { symlink scratch(), $_[0] or die $! }],
        ['owned by another user', sub { mkdir $_[0], 0700; chown $nobody, -1, $_[0] or die $! }],
        ['writable by others', sub { mkdir $_[0]; chmod 0777, $_[0] or die $! }],
    );
    for my $plant (@plants) {
        my ($what, $make) = @$plant;
        my ($bad, $good) = (scratch(), scratch());
        $make->("$bad/$top");
        $r = run_prog(args => [$script], env => { base_env(TMPDIR => $bad, TEMPDIR => $good) }, dir => $dir);
        is $r->{status}, 0, "$what: runs";
        like parse_report($r->{out})->{env}{KYX_TEMP}, qr{\A\Q$good/$top\E/cache-}, "$what: refused, next base used";
    }
    my $good = scratch();
    $r = run_prog(args => [$script], env => { base_env(TMPDIR => $good, KYX_GLOBAL_CLEAN => 1) }, dir => $dir);
    is sprintf('%o', (stat "$good/$top")[2] & 07777), '700', 'top directory created 0700';
    my $seen = write_script("$good/mode.pl", 'printf "%o\n", (stat $ENV{KYX_TEMP})[2] & 07777;');
    $r = run_prog(args => [$seen], env => { base_env(TMPDIR => $good, KYX_GLOBAL_CLEAN => 1) }, dir => $dir);
    is $r->{out}, "700\n", 'clean-mode directory created 0700';
    $r = run_prog(args => [$seen], env => { base_env(TMPDIR => $good) }, dir => $dir);
    is $r->{out}, "700\n", 'cache directory created 0700';

    # A cache directory that is a link, or another user's open directory, is
    # never used: the start stops with one line saying so.
    my $cache = $r->{err} eq '' && (glob "$good/$top/cache-*")[0];
    ok $cache, 'the cache directory exists';
    my @caches = (
        ['a link to elsewhere', sub { symlink scratch(), $_[0] or die $! }],
        ['another user\'s 0777 directory', sub { mkdir $_[0]; chmod 0777, $_[0]; chown $nobody, -1, $_[0] or die $! }],
    );
    for my $plant (@caches) {
        my ($what, $make) = @$plant;
        system 'rm', '-rf', $cache;
        $make->($cache);
        $r = run_prog(args => [$seen], env => { base_env(TMPDIR => $good) }, dir => $dir);
        is $r->{status}, 2, "cache directory $what: status 2";
        like $r->{err}, qr{\A\S+: \Q$cache\E is not a private directory \(.*\)\.\n\z}, "cache directory $what: one line";
    }
}

done_testing;
