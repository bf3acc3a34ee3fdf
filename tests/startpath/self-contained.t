# A packed program depends on nothing of the machine's Perl and hands nothing
# of its start on: with Perl installed it opens nothing under the system
# Perl's directories (first start or later), and neither the program nor a
# child it starts sees the argument hand-over variables.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib", "$FindBin::Bin/../packed/lib";
use PackedTest;
use StartPath;

my $dir = scratch();

my $env_script = spew("$dir/show-env.pl", <<'EOS');
print "own: ", join(' ', sort grep { /\AKYX_ARG/ } keys %ENV), "\n";
open my $child, '-|', '/usr/bin/env' or die "env: $!";
print "child: ", join(' ', sort map { /\A(KYX_ARG\w*)=/ ? $1 : () } <$child>), "\n";
print "args: @ARGV\n";
EOS
my $show_env = pack_script($env_script, "$dir/show-env");
for my $start ('first start', 'later start') {
    my $r = run([$show_env, 'a', 'b c'], env => { TMPDIR => $dir }, timeout => 60);
    is("$r->{status} $r->{out}", "0 own: \nchild: \nargs: a b c\n",
       "$start: no KYX_ARGC or KYX_ARGV_* in the program's environment or a child's");
}

# The launcher runs before anything it carries is written: it needs the C
# library alone (no C++ library, which a machine need not have, and whose
# loading would cost every start).
my @needed = map { /\(NEEDED\)\s+Shared library: \[(.+)\]/ ? $1 : () } `readelf -d $PackedTest::BUILD/kyx-launcher`;
is("@needed", 'libc.so.6', 'the launcher needs the C library alone');

SKIP: {
    skip 'strace is not installed', 4 unless -x '/usr/bin/strace';
    # Modules that look around at run time: Encode for its local configuration,
    # POSIX and Encode load native extensions.
    my $script = spew("$dir/lookaround.pl", <<'EOS');
use strict;
use warnings;
use Encode;
use POSIX ();
print encode('UTF-8', "\x{263a}") eq "\xe2\x98\xba" ? "encoded\n" : "wrong\n";
EOS
    my $program = pack_script($script, "$dir/lookaround");
    my $base = "$dir/traced";
    mkdir $base;
    for my $start ('first start', 'later start') {
        my $log = "$dir/strace-" . ($start =~ /first/ ? 1 : 2);
        my $r = run(['strace', '-f', '-qq', '-e', 'trace=openat,open,execve', '-o', $log, $program],
                    env => { TMPDIR => $base }, timeout => 120);
        is("$r->{status} $r->{out}", "0 encoded\n", "$start under strace: runs");
        my @opened = perl_dirs_opened(slurp($log));
        is(join("\n", @opened[0 .. ($#opened < 9 ? $#opened : 9)]), '', "$start: opens nothing under the system Perl's directories");
    }
}

done_testing;
