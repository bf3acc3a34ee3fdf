# Arguments and program identity reach the script exactly as the user gave them.
use strict;
use warnings;
use Test::More;
use Cwd 'abs_path';
use lib 'lib';
use NativeTest;

my $dir = scratch();
my $script = report_script("$dir/report.pl");
my %env = base_env(TMPDIR => $dir);

my @args = ('plain', 'with space', q{"double" and 'single'}, '', '--', '=leading', '==two', 'a=b',
            '*', '?.pl', "new\nline", '-e', 'ünï');
my $r = run_prog(args => [$script, @args], env => \%env, dir => $dir);
is $r->{status}, 0, 'script ran' or diag $r->{err};
my $rep = parse_report($r->{out});
is_deeply $rep->{args}, \@args, 'every argument arrives exactly, spaces, quotes, empty, "--" and "=" included';
is $rep->{env}{KYX_ARGC}, 1 + 1 + @args, 'KYX_ARGC counts the program name and the script';
is $rep->{env}{KYX_ARGV_0}, launcher(), 'KYX_ARGV_0 is argv[0] as given';
is $rep->{zero}, abs_path(launcher()), '$0 from the host is the launcher\'s full path';
is $rep->{env}{KYX_PROGNAME}, abs_path(launcher()), 'KYX_PROGNAME is the launcher\'s full path';
is $rep->{interp}, 'perl', '$^X';
is $rep->{env}{KYX_INITIALIZED}, '1', 'prepared by the launcher';
is $rep->{env}{KYX_SPAWNED}, '1', 'spawned by the launcher';
my $temp = $rep->{env}{KYX_TEMP};
like $temp, qr{\A\Q$dir\E/kyx-[A-Za-z0-9_]+/cache-[0-9a-f]{40}\z}, 'private directory named after the digest';
is $rep->{libperl}, '', 'no interpreter library is loaded: the interpreter is the host\'s own';
like $rep->{env}{KYX_TEMP_FD}, qr/\A\d+\z/, 'a handle on the private directory is handed over';
like $rep->{env}{LD_LIBRARY_PATH}, qr{\A/proc/self/fd/$rep->{env}{KYX_TEMP_FD}(:|\z)},
    'library path starts with the handle on the private directory';
is $rep->{env}{PATH}, '/usr/bin:/bin', 'PATH is left alone: the carried host must not shadow the program';

# Started by a bare name found through PATH, from another directory.
my $bin = "$dir/bin";
mkdir $bin;
copy_exec(launcher(), "$bin/myapp");
$r = run_prog(prog => "$bin/myapp", argv0 => 'myapp', args => [$script],
              env => { %env, PATH => "$bin:/usr/bin:/bin" }, dir => $dir);
$rep = parse_report($r->{out});
is $rep->{env}{KYX_PROGNAME}, "$bin/myapp", 'program found whatever argv[0] says';
is $rep->{env}{KYX_ARGV_0}, 'myapp', 'argv[0] itself is handed over unchanged';
ok -x "$rep->{env}{KYX_TEMP}/myapp", 'the host is written under the launcher\'s own name';

# Inherited hand-over variables: those below the count are replaced, the
# others stay (only KYX_ARGV_0 is reset).
$r = run_prog(args => [$script, 'x'], dir => $dir,
              env => { %env, KYX_ARGV_0 => 'old0', KYX_ARGV_1 => 'old1', kyx_argv_2 => 'old2', KYX_ARGV_5 => 'old5', KYX_ARGC => 9 });
$rep = parse_report($r->{out});
is_deeply $rep->{args}, ['x'], 'arguments from this run only';
is $rep->{env}{KYX_ARGC}, 3, 'count replaced';
is $rep->{env}{KYX_ARGV_5}, 'old5', 'a variable at or above the count stays';
ok !exists $rep->{env}{kyx_argv_2}, 'a variable below the count is replaced whatever its case';

# Started with the standard streams' numbers free, the handle still goes
# above them: the program's own input stays what it was given.
for my $closed ('<&-', '<&- 2>&-') {
    $r = run_prog(prog => '/bin/sh', argv0 => 'sh', args => ['-c', qq{exec "\$0" "\$1" $closed}, launcher(), $script],
                  env => \%env, dir => $dir);
    $rep = parse_report($r->{out});
    cmp_ok $rep->{env}{KYX_TEMP_FD} // -1, '>=', 3, "handle above the standard streams (started with $closed)";
}

# Only the program name: the bootstrap reports its usage, KYX_ARGC is 1.
$r = run_prog(args => [], env => \%env, dir => $dir);
isnt $r->{status}, 0, 'no program file: non-zero status';
like $r->{err}, qr/usage: .* PROGRAM\.pl/, 'usage message';

done_testing;
