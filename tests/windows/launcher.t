# The Windows launcher under wine, carrying the test host and its library:
# the shared argument table, exit statuses, the cache directory and its
# reuse, clean mode, the digest that names the cache, and trailers.
use strict;
use warnings;
use Test::More;
use File::Copy 'copy';
use lib 'lib';
use NativeTest qw(scratch);
use ArgumentCases;
use WineRun;

# Windows compares names without regard to ASCII case (the bytes of UTF-8 text
# stay as they are).
sub fold { $_[0] =~ tr/A-Z/a-z/r }

my $user_dir = 'kyx-' . ((getpwuid $>) =~ s/[^A-Za-z0-9]/_/gr);
my $base = scratch();
my %env = wine_env(KYX_TMPDIR => win_path($base));
my $digest = (split ' ', `$ENV{KYX_LINUX_DIGEST} ${\ win_launcher()}`)[0];
like $digest, qr/\A[0-9a-f]{40}\z/, 'the Linux build digests the Windows launcher';
is $digest, (split ' ', `sha1sum ${\ win_launcher()}`)[0], '... as sha1sum does';
my $cache = "$base/$user_dir/cache-$digest";

# First start: the cache directory is named after the SHA-1 the Linux build
# computes, and holds the host (under the launcher's name) and its library.
my $r = run_wine(args => ['first'], env => \%env, dir => $base);
is $r->{status}, 0, 'first start' or diag $r->{err};
my $rep = host_report($r->{out});
is $rep->{env}{KYX_TEMP}, win_path($cache), 'private directory named after the digest' or diag $r->{out};
is fold($rep->{program}), fold(win_path("$cache/kyx-test-launcher.exe")), 'the host runs from it, under the launcher\'s name';
is $rep->{lib}, 'kyx-test-lib', 'the carried library is found beside the host';
ok -d $cache && !grep({ (stat "$cache/$_")[2] & 022 } '.', 'kyx-test-launcher.exe'), 'nobody else may write there';
is -s "$cache/kyx-test-launcher.exe", -s win_build() . '/kyx-test-host.exe', 'the host was written whole';
is $rep->{env}{KYX_SPAWNED}, '1', 'KYX_SPAWNED';
is $rep->{env}{KYX_INITIALIZED}, '1', 'KYX_INITIALIZED';
like $rep->{env}{KYX_PROGNAME}, qr/\\kyx-test-launcher\.exe\z/i, 'KYX_PROGNAME is the launcher\'s path';
my $cache_win = win_path($cache);
like $rep->{env}{PATH}, qr/\A\Q$cache_win\E(;|\z)/i, 'PATH starts with the private directory';

# Second start: nothing is written again.
my @before = map { join ':', (stat "$cache/$_")[1, 9] } 'kyx-test-launcher.exe', 'kyx-test-lib.dll';
$r = run_wine(args => ['second'], env => \%env, dir => $base);
is $r->{status}, 0, 'second start' or diag $r->{err};
is_deeply [map { join ':', (stat "$cache/$_")[1, 9] } 'kyx-test-launcher.exe', 'kyx-test-lib.dll'], \@before,
    'the cached host and library are reused, not rewritten';

# Every vector of the shared table reaches the host's argv (cut by its C
# runtime from the command line the launcher wrote) and the hand-over
# variables exactly.
for my $case (argument_cases()) {
    my ($label, $args) = @$case;
    $r = run_wine(args => $args, env => \%env, dir => $base);
    is $r->{status}, 0, "$label: ran" or diag $r->{err};
    $rep = host_report($r->{out});
    my ($zero, @got) = @{ $rep->{args} };
    is_deeply \@got, $args, "$label: the host's argv";
    is_deeply [map { $rep->{env}{"KYX_ARGV_$_"} } 1 .. @$args], $args, "$label: the hand-over variables";
    is $rep->{env}{KYX_ARGC}, 1 + @$args, "$label: KYX_ARGC";
    is $rep->{env}{KYX_ARGV_0}, $zero, "$label: KYX_ARGV_0 is the program name the host got";
}

# The host's status is the launcher's.
for my $status (0, 3, 77, 254) {
    $r = run_wine(args => ['x'], env => { %env, KYX_TEST_STATUS => $status }, dir => $base);
    is $r->{status}, $status, "exit status $status comes back";
}

# Clean mode: a per-process directory, gone afterwards with all it held.
$r = run_wine(args => ['clean'], env => { %env, KYX_GLOBAL_CLEAN => 1, KYX_TEST_STATUS => 3 }, dir => $base);
is $r->{status}, 3, 'clean mode: the status comes back' or diag $r->{err};
$rep = host_report($r->{out});
like $rep->{env}{KYX_TEMP}, qr/\\temp-\d+\z/, 'clean mode: a per-process directory';
is $rep->{env}{KYX_CLEAN}, '1', 'clean mode: KYX_CLEAN';
opendir my $dh, "$base/$user_dir" or die $!;
is_deeply [sort grep { !/\A\.\.?\z/ } readdir $dh], ['.kyx-swept', "cache-$digest"],
    'clean mode leaves nothing behind (but the time of the last sweep of old caches)';

# A trailer written in the packer's layout names the cache directory; the
# launcher's own image (PE) ends where the archive region begins.
use PackedFile 'make_packed';
my $packed = "$base/packed.exe";
make_packed(launcher => win_launcher(), host => win_build() . '/kyx-test-host.exe',
            libperl => win_build() . '/kyx-test-lib.dll', to => $packed, name => 'win-named');
$r = run_wine(exe => $packed, args => ['packed'], env => \%env, dir => $base);
is $r->{status}, 0, 'packed file runs' or diag $r->{err};
like host_report($r->{out})->{env}{KYX_TEMP}, qr{\A\Q${\ win_path("$base/$user_dir/cache-win-named-")}\E[0-9a-f]{16}\z},
    'the trailer\'s cache name is used, with the build\'s digest';

# A name Windows cannot hold as one file name (":" would name a stream) does
# not name the directory: the file's digest does.
my $odd = "$base/odd.exe";
make_packed(launcher => win_launcher(), host => win_build() . '/kyx-test-host.exe',
            libperl => win_build() . '/kyx-test-lib.dll', to => $odd, name => 'a:b');
my $odd_digest = (split ' ', `sha1sum $odd`)[0];
$r = run_wine(exe => $odd, args => ['odd'], env => \%env, dir => $base);
is host_report($r->{out})->{env}{KYX_TEMP}, win_path("$base/$user_dir/cache-$odd_digest"),
    'a cache name with ":" is passed over for the digest' or diag $r->{err};

# A program in a directory with a space and a name outside ASCII, with a base
# directory outside ASCII: its host bears its name, and argv[0] arrives whole.
my $wide = "$base/bäse \xf0\x9f\x98\x80";
my $app_dir = "$base/my apps";
mkdir $_ or die "$_: $!" for $wide, $app_dir;
my $app = "$app_dir/Jörg app.exe";
copy(win_launcher(), $app) or die $!;
$r = run_wine(exe => $app, args => ['x y'], env => { %env, KYX_TMPDIR => win_path($wide) }, dir => $base);
is $r->{status}, 0, 'a program named outside ASCII runs' or diag $r->{err};
$rep = host_report($r->{out});
is $rep->{env}{KYX_TEMP}, win_path("$wide/$user_dir/cache-$digest"), 'a base directory outside ASCII';
is fold($rep->{program}), fold(win_path("$wide/$user_dir/cache-$digest/Jörg app.exe")), 'the host bears the program\'s name';
is fold($rep->{args}[0]), fold(win_path($app)), 'argv[0] with a space arrives whole';
is_deeply [@{ $rep->{args} }[1 .. $#{ $rep->{args} }]], ['x y'], '... and the arguments after it';
ok -f "$wide/$user_dir/cache-$digest/Jörg app.exe", 'the host file has the name on disk';

# A launcher with bytes after its image but no trailer is damaged.
my $cut = "$base/cut.exe";
copy(win_launcher(), $cut) or die $!;
open my $fh, '>>:raw', $cut or die $!;
print {$fh} 'x' x 100;
close $fh;
$r = run_wine(exe => $cut, args => ['cut'], env => \%env, dir => $base);
is $r->{status}, 2, 'a damaged file is refused';
like $r->{err}, qr/is damaged: its trailer is missing or cut short/, '... with its reason';

# The settings slot filled by the packer turns clean mode on.
my $patched = "$base/patched.exe";
{
    open my $in, '<:raw', win_launcher() or die $!;
    local $/;
    my $image = <$in>;
    my $n = $image =~ s/(__ENV_KYX_CLEAN__) {15}/${1}KYX_CLEAN=1    /g;
    cmp_ok $n, '>=', 1, 'the settings placeholder is in the launcher image';
    open my $out, '>:raw', $patched or die $!;
    print {$out} $image;
}
$r = run_wine(exe => $patched, args => ['patched'], env => \%env, dir => $base);
is $r->{status}, 0, 'patched launcher runs' or diag $r->{err};
like host_report($r->{out})->{env}{KYX_TEMP}, qr/\\temp-\d+\z/, 'the filled slot means clean mode';

# A top directory another user could write is refused; the next base is used.
my ($planted, $other) = (scratch(), scratch());
mkdir "$planted/$user_dir" or die $!;
chmod 0777, "$planted/$user_dir";
$r = run_wine(args => ['planted'], env => { %env, KYX_TMPDIR => win_path($planted), TEMPDIR => win_path($other) },
              dir => $base);
is $r->{status}, 0, 'runs past a planted top directory' or diag $r->{err};
my $taken = win_path("$other/$user_dir");
like host_report($r->{out})->{env}{KYX_TEMP}, qr/\A\Q$taken\E\\cache-/,
    'the planted directory is refused, the next candidate taken';

# The host does not outlive a launcher that is ended while it waits.
$r = run_wine(exe => win_build() . '/kyx-test-driver.exe', args => [win_path(win_launcher()), 'killed'],
              env => { %env, KYX_TEST_SLEEP => 60000 }, dir => $base);
is $r->{out} =~ s/\r//gr, "host gone\n", 'the host ends with its launcher' or diag $r->{err};

done_testing;
