# Packed programs for Windows: written on Linux by kyxc --target windows and
# run under wine by the real launcher, interpreter host and Windows Perl.
# What they print and the status they end with are compared with the Windows
# perl.exe running the same script.
use strict;
use warnings;
use Test::More;
use File::Find ();
use lib 'lib';
use NativeTest qw(scratch write_script);
use ArgumentCases;
use WineRun;
use FindBin ();
use lib "$FindBin::RealBin/../../tools/lib";
use KYX::Packer::PE;
use Encode ();
use Digest::SHA ();
use KYX::Contract ();

my $perl_tree = $ENV{KYX_WIN_PERL} or die "KYX_WIN_PERL is not set\n";
my $kyxc = $ENV{KYX_KYXC} or die "KYX_KYXC is not set\n";
my $perl_exe = "$perl_tree/bin/perl.exe";
my $user_dir = 'kyx-' . ((getpwuid $>) =~ s/[^A-Za-z0-9]/_/gr);
my $base = scratch();
my %env = wine_env(KYX_TMPDIR => win_path($base));

# kyxc itself, with wine's prefix and the Windows loader of this build.
sub kyxc {
    my (@args) = @_;
    return NativeTest::run_prog(prog => '/usr/bin/perl', argv0 => 'perl', args => [$kyxc, '-q', @args],
        env => { wine_env(KYX_WINDOWS_LOADER => win_build() . '/kyxl.exe') }, dir => $base);
}

sub pack_windows {
    my ($script, $exe, @options) = @_;
    my $r = kyxc('--target', 'windows', '--windows-perl', $perl_tree, @options, '-o', $exe, $script);
    is $r->{status}, 0, "kyxc --target windows packs $script" or diag $r->{err};
    return $exe;
}

# The Windows perl.exe on the same script, as the reference.
sub windows_perl {
    my ($script, %o) = @_;
    return run_wine(exe => $perl_exe, args => [win_path($script), @{ $o{args} // [] }],
                    env => { %env, %{ $o{env} // {} } }, dir => $base);
}

sub crlf { $_[0] =~ s/\r\n/\n/gr }

# Everything below the user's top directory: name => "size mtime inode".
sub tree_state {
    my %state;
    my $top = "$base/$user_dir";
    return \%state unless -d $top;
    File::Find::find({ no_chdir => 1, wanted => sub {
        my @st = lstat $_;
        # The top directory itself changes with every clean-mode run.
        $state{ substr($_, length $top) } = join ' ', -d _ ? 'dir' : $st[7], $st[9], $st[1] if $_ ne $top;
    } }, $top);
    return \%state;
}

# The probe: its arguments in hex, what the host set up, and an ending
# chosen by PROBE (exit N, die, END setting $?, exit inside END).
my $probe = write_script("$base/probe.pl", <<'EOS');
my $hex = sub { unpack 'H*', $_[0] // '' };
print "arg $_\n" for map { $hex->($_) } @ARGV;
print "x $^X\n";
print "win32core ", (defined &Win32::GetCwd ? 1 : 0), "\n";
my $how = $ENV{PROBE} // '';
END { $? = $1 if $how =~ /\Aend:(\d+)\z/; exit $1 if $how =~ /\Aendexit:(\d+)\z/ }
exit $1 if $how =~ /\Aexit:(\d+)\z/;
die "probe died\n" if $how eq 'die';
EOS
my $hello = pack_windows($probe, "$base/hello.exe");
my $size = -s $hello;

my $first = tree_state();
my $r = run_wine(exe => $hello, args => ['first'], env => \%env, dir => $base);
is $r->{status}, 0, 'hello.exe runs' or diag $r->{err};
my %seen = map { /\A(\w+) (.*)\z/ ? ($1 => $2) : () } split /\r?\n/, $r->{out};
is $seen{x}, 'perl.exe', '$^X is "perl.exe"';
is $seen{win32core}, crlf(windows_perl($probe)->{out}) =~ /^win32core (\d)$/m ? $1 : 'none',
    'Win32CORE is registered as perl.exe registers it';
my ($cache) = grep { m{\A/cache-[^/]+\z} } keys %{ tree_state() };
ok $cache, 'the first start made a cache directory' or diag explain tree_state();

# Second start: nothing in the cache is written again.
my $before = tree_state();
$r = run_wine(exe => $hello, args => ['second'], env => \%env, dir => $base);
is $r->{status}, 0, 'second start' or diag $r->{err};
is_deeply tree_state(), $before, 'a second start writes nothing';

# A warm start needs no bootstrap: the host runs the program in its only
# interpreter and reaches the unpacked tree through the launcher's handle,
# so @INC names the directory as Windows gives the handle's path, where the
# bootstrap (on a first start) goes by KYX_TEMP as written, here with the
# "/" of the base directory. Either way the program sees the launch
# variables as on Linux: KYX_INITIALIZED 2 and no handed-over arguments.
my $where = write_script("$base/where.pl", <<'EOS');
print "inc $INC[0]\n";
print "temp $ENV{KYX_TEMP}\n";
print "initialized $ENV{KYX_INITIALIZED}\n";
print "handed ", join(',', sort grep { /\AKYX_ARG/ } keys %ENV), "\n";
EOS
my $where_exe = pack_windows($where, "$base/where.exe");
my %slashed = (%env, KYX_TMPDIR => win_path($base) =~ tr{\\}{/}r);
my %got;
for my $start (['first start', sub { $_[0] }], ['warm start', sub { $_[0] =~ tr{/}{\\}r }]) {
    my ($label, $tree_path) = @$start;
    $r = run_wine(exe => $where_exe, args => ['x y'], env => \%slashed, dir => $base);
    is $r->{status}, 0, "$label with a base directory written with \"/\"" or diag $r->{err};
    %got = map { /\A(\w+) ?(.*?)\r?\z/ ? ($1 => $2) : () } split /\n/, $r->{out};
    like $got{temp}, qr{\AZ:/}, "$label: KYX_TEMP as written";
    is $got{inc}, $tree_path->($got{temp}) . '/inc/lib', "$label: the tree's place in \@INC";
    is "$got{initialized} [$got{handed}]", '2 []', "$label: KYX_INITIALIZED is 2 and no handed-over arguments are left";
}

# The shared table of argument vectors reaches @ARGV exactly.
for my $case (argument_cases()) {
    my ($label, $args) = @$case;
    $r = run_wine(exe => $hello, args => $args, env => \%env, dir => $base);
    my @got = map { pack 'H*', $_ } $r->{out} =~ /^arg ([0-9a-f]*)\r?$/mg;
    is_deeply \@got, $args, "arguments: $label" or diag $r->{err};
}

# Exit statuses as the Windows perl.exe gives them for the same script.
for my $how ('exit:0', 'exit:3', 'die', 'end:7', 'endexit:9') {
    my $want = windows_perl($probe, env => { PROBE => $how });
    $r = run_wine(exe => $hello, args => [], env => { %env, PROBE => $how }, dir => $base);
    is $r->{status}, $want->{status}, "status for $how: $want->{status}, as perl.exe gives";
    is crlf($r->{err}), crlf($want->{err}), "standard error for $how, as perl.exe writes it";
}

# Clean mode: a directory of its own for the run, gone afterwards.
$before = tree_state();
$r = run_wine(exe => $hello, args => ['clean'], env => { %env, KYX_GLOBAL_CLEAN => 1, PROBE => 'exit:3' },
              dir => $base);
is $r->{status}, 3, 'clean mode: the status comes back' or diag $r->{err};
is_deeply tree_state(), $before, 'clean mode leaves nothing behind';

# A program with native extensions gives what the Windows perl.exe gives.
my $mods = write_script("$base/mods.pl", <<'EOS');
use strict;
use warnings;
use POSIX qw(floor strftime);
use List::Util qw(sum max first reduce);
use Digest::SHA qw(sha1_hex sha256_hex);
use Storable qw(freeze thaw dclone);
my @n = map { $_ * 7 % 23 } 1 .. 50;
print "sum ", sum(@n), " max ", max(@n), " first ", first { $_ > 20 } @n;
print " product ", reduce { $a * $b } 1 .. 10;
print "\nfloor ", floor(-2.5), " time ", strftime('%Y-%m-%d %H:%M:%S', gmtime 1234567890), "\n";
print "sha1 ", sha1_hex("noctilog"), "\nsha256 ", sha256_hex(join ',', @n), "\n";
my $data = { list => \@n, text => "caf\x{e9}", nested => { deep => [1, [2, [3]]] } };
my $copy = thaw(freeze($data));
print "storable ", join(',', @{ $copy->{list} }[0 .. 4]), " $copy->{nested}{deep}[1][1][0] ",
      (dclone($data)->{text} eq $data->{text} ? 'same' : 'differs'), "\n";
print "args @ARGV\n";
EOS
my $mods_exe = pack_windows($mods, "$base/mods.exe");
my $want = windows_perl($mods, args => ['a b', 'c']);
is $want->{status}, 0, 'perl.exe runs the modules script' or diag $want->{err};
$r = run_wine(exe => $mods_exe, args => ['a b', 'c'], env => \%env, dir => $base);
is $r->{status}, 0, 'the packed modules program runs' or diag $r->{err};
is crlf($r->{out}), crlf($want->{out}), 'POSIX, List::Util, Digest::SHA and Storable: the output of perl.exe';
$r = run_wine(exe => $mods_exe, args => ['clean'], env => { %env, KYX_GLOBAL_CLEAN => 1 }, dir => $base);
like crlf($r->{out}), qr/^args clean$/m, '... in clean mode too' or diag $r->{err};

# A module the Windows Perl does not have: one line, and no file written.
my $missing = write_script("$base/missing.pl", "use Not::There::At::All;\nprint 1;\n");
$r = kyxc('--target', 'windows', '--windows-perl', $perl_tree, '-o', "$base/missing.exe", $missing);
isnt $r->{status}, 0, 'a module missing from the Windows Perl fails the pack';
is $r->{err}, "kyxc: $missing needs Not::There::At::All, which the Windows Perl in $perl_tree does not have\n",
    '... with one line naming it';
ok !-e "$base/missing.exe", '... and writes nothing';

# The Windows plain loader's option mode, as on Linux: it runs a script with
# -I and -M, and a packed program takes them after --kyx-options.
mkdir "$base/inc";
write_script("$base/inc/Greeter.pm", "package Greeter; sub import { shift; print \"greeter(\@_)\\n\" } 1;\n");
my $show = write_script("$base/show.pl", "print join(',', \@ARGV), \"\\n\";\n");
my $kyxl = win_build() . '/kyxl.exe';
$r = run_wine(exe => $kyxl, args => ['-I' . win_path("$base/inc"), '-MGreeter qw(a b)', win_path($show), 'p', 'q'],
              env => \%env, dir => $base);
is $r->{status}, 0, 'kyxl.exe runs a script' or diag $r->{err};
is crlf($r->{out}), "greeter(a b)\np,q\n", '... with -I and -M honoured and the arguments passed on';
$r = run_wine(exe => $kyxl, args => [], env => \%env, dir => $base);
isnt $r->{status}, 0, 'kyxl.exe without arguments fails';
like crlf($r->{err}), qr/\AUsage: .* \[ -Alib\.kyx \] \[ -Idir \] \[ -Mmodule \] \[ src\.kyx \] \[ program\.pl \]\n/,
    '... with the usage text';
$r = run_wine(exe => $mods_exe, args => ['--kyx-options', '-I' . win_path("$base/inc"), '-MGreeter qw(1)', 'x'],
              env => \%env, dir => $base);
is $r->{status}, 0, '--kyx-options on a packed program' or diag $r->{err};
like crlf($r->{out}), qr/\Agreeter\(1\)\n(?s:.*)^args x$/m, '... its options honoured, the rest passed on';

# --gui: the graphical subsystem in the PE header, and the program still
# runs, its output reaching a redirected stdout through the host.
{
    is KYX::Packer::PE::subsystem($hello), KYX::Packer::PE::CONSOLE(), 'a packed program is a console one by default';
    my $gui = pack_windows($probe, "$base/gui.exe", '--gui');
    is KYX::Packer::PE::subsystem($gui), KYX::Packer::PE::GUI(), '--gui writes a graphical program';
    $r = run_wine(exe => $gui, args => ['g'], env => { %env, PROBE => 'exit:7' }, dir => $base);
    is $r->{status}, 7, '... which runs and ends with its status' or diag $r->{err};
    like crlf($r->{out}), qr/^arg 67$/m, '... its output reaching a redirected stdout';
    $r = kyxc('--gui', '-o', "$base/gui-linux", $probe);
    is_deeply [$r->{status} != 0, $r->{err}], [1, "kyxc: --gui is for --target windows\n"],
        '--gui without --target windows fails with one line';
    my $plain = write_script("$base/plain.txt", "not a program\n");
    ok !eval { KYX::Packer::PE::set_subsystem($plain, 2); 1 }, 'a file that is no PE program is refused';
    like $@, qr/\Akyxc: .* is no Windows program \(no MZ header\)\n\z/, '... with one line';
}

# --icon and --version-info: the resources read back from the packed file by
# objdump, and the program, its archive moved behind the new section, runs.
{
    my $ico = "$base/probe.ico";
    system('convert', '-size', '32x32', 'xc:#1b2550', $ico) == 0 or die "convert failed\n";
    my $info = 'ProductName=Probe "quoted" \\ back;FileVersion=2.5.1;FileDescription=Probe tool';
    my $exe = pack_windows($probe, "$base/res.exe", '--gui', '--icon', $ico, '--version-info', $info);
    my $dump = `x86_64-w64-mingw32-objdump -p '$exe'`;
    like $dump, qr/^Entry 2 [0-9a-f]+ [0-9a-f]+ Resource Directory \[\.rsrc\]$/m, 'the resource directory is in the PE header';
    # The type table's entries (three spaces in): icons 3, icon group 14, version 16.
    my @types = $dump =~ /^[0-9a-f]+   Entry: ID: 0x([0-9a-f]+),/mg;
    is_deeply [map { hex } @types], [3, 14, 16], '... with the icon, its group and the version block';
    my $bytes = do { local (@ARGV, $/) = $exe; <> };
    for my $text ('Probe "quoted" \\ back', '2.5.1', 'Probe tool') {
        my $utf16 = Encode::encode('UTF-16LE', $text);
        ok index($bytes, $utf16) >= 0, "... the version string '$text' as written";
    }
    # The fixed part: its signature, structure version, then 2.5 and 1.0 as two words.
    ok index($bytes, pack 'V4', 0xfeef04bd, 0x00010000, 0x00020005, 0x00010000) >= 0,
        '... and the numeric version 2.5.1';
    $r = run_wine(exe => $exe, args => ['g'], env => { %env, PROBE => 'exit:7' }, dir => $base);
    is $r->{status}, 7, 'the program with resources still runs' or diag $r->{err};
    like crlf($r->{out}), qr/^arg 67$/m, '... and prints';

    # The same program with another icon is another build: each names its
    # cache by the SHA-1 of its own final bytes before the trailer, as the
    # writer does, and starts from a cache of its own.
    my $ico2 = "$base/probe2.ico";
    system('convert', '-size', '32x32', 'xc:#50251b', $ico2) == 0 or die "convert failed\n";
    my $exe2 = pack_windows($probe, "$base/res2.exe", '--gui', '--icon', $ico2, '--version-info', $info);
    my %cache;
    for my $file ($exe, $exe2) {
        my $bytes = do { local (@ARGV, $/) = $file; <> };
        my $body = substr $bytes, 0, length($bytes) - KYX::Contract::TRAILER_SIZE();
        my ($name) = substr($bytes, length $body, 41) =~ /\A([0-9a-f]{40})\0\z/;
        is $name, Digest::SHA::sha1_hex($body), "... $file names its cache by its final bytes";
        $cache{$file} = $name // '';
    }
    isnt $cache{$exe}, $cache{$exe2}, '... so the two caches differ';
    $r = run_wine(exe => $exe2, args => ['g'], env => { %env, PROBE => 'exit:7' }, dir => $base);
    is $r->{status}, 7, '... and the second runs' or diag $r->{err};
    is scalar(() = map { glob "$base/kyx-*/cache-$_" } values %cache), 2, '... each from its own cache directory';
    for my $case ([['--icon', $probe], qr/is no Windows icon/],
                  [['--version-info', 'Nope=1'], qr/unknown field Nope/],
                  [['--version-info', 'junk'], qr/NAME=VALUE pairs/]) {
        my ($opts, $error) = @$case;
        $r = kyxc('--target', 'windows', '--windows-perl', $perl_tree, @$opts, '-o', "$base/bad.exe", $probe);
        ok $r->{status} != 0 && $r->{err} =~ /\Akyxc: .*$error.*\n\z/, "@$opts fails with one line" or diag $r->{err};
    }
    $r = kyxc('--icon', $ico, '-o', "$base/res-linux", $probe);
    is $r->{err}, "kyxc: --icon and --version-info are for --target windows\n", '--icon needs --target windows';
}

diag sprintf 'hello.exe: %d bytes', $size;
done_testing;
