# A packed program depends on nothing of the machine's Perl and hands nothing
# of its start on: with Perl installed it opens nothing under the system
# Perl's directories (first start or later), and neither the program nor a
# child it starts sees the argument hand-over variables.
use strict;
use warnings;
use Test::More;
use Config;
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

# The interpreter is linked into the host, which exports it as perl does and
# answers to the interpreter library's name: an extension, even one linked
# against that library (Image::Magick's), binds to the host and never loads
# a second interpreter.
my $host = "$PackedTest::BUILD/native/kyx-host";
my @host_needed = map { /\(NEEDED\)\s+Shared library: \[(.+)\]/ ? $1 : () } `readelf -d $host`;
is_deeply [grep { /libperl/ } @host_needed], [], 'the host needs no interpreter library';
like scalar(`readelf -d $host`), qr/\(SONAME\)\s+Library soname: \[\Q$Config{libperl}\E\]/,
    "the host answers to $Config{libperl}";

# Every extension installed on the machine finds in the host each symbol it
# takes from the interpreter.
sub dynamic_symbols {
    my ($file, $which) = @_;
    return map { /^\s*(?:[0-9a-f]+\s+)?[A-Za-z]\s+(\S+?)(?:@.*)?$/ ? $1 : () } `nm -D $which '$file' 2>/dev/null`;
}
my %host_has = map { $_ => 1 } dynamic_symbols($host, '--defined-only');
my ($libperl) = grep { -e } map { "$_/$Config{libperl}" } '/usr/lib/x86_64-linux-gnu', $Config{archlibexp} . '/CORE';
SKIP: {
    skip "no $Config{libperl} to tell the interpreter's symbols by", 1 unless $libperl;
    my %interpreter = map { $_ => 1 } dynamic_symbols($libperl, '--defined-only');
    my @extensions = grep { /\.so\z/ } map { `find '$_/' -name '*.so' 2>/dev/null` =~ /(.+)/g } grep { -d } @INC;
    my @missing;
    for my $xs (@extensions) {
        push @missing, map { "$xs: $_" } grep { $interpreter{$_} && !$host_has{$_} } dynamic_symbols($xs, '--undefined-only');
    }
    is join("\n", @missing[0 .. ($#missing < 9 ? $#missing : 9)]), '',
        scalar(@extensions) . ' extensions installed here find their interpreter symbols in the host';
}
SKIP: {
    skip 'Image::Magick is not installed', 2 unless eval { require Image::Magick; 1 };
    # Bound at once: a symbol the host lacks fails the load, not a later call.
    my $script = spew("$dir/extensions.pl", <<'EOS');
use POSIX ();
use List::Util ();
use Encode ();
use Image::Magick;
my $image = Image::Magick->new;
open my $maps, '<', "/proc/$$/maps" or die "maps: $!";
print "interpreter libraries mapped: ", scalar(grep { m{/libperl[^/]*$} } <$maps>), "\n";
EOS
    my $program = pack_script($script, "$dir/extensions");
    my $base = "$dir/extensions-base";
    mkdir $base;
    my %env = (TMPDIR => $base, LD_BIND_NOW => 1);
    my $r = run([$program], env => \%env, timeout => 120);
    is "$r->{status} $r->{out}", "0 interpreter libraries mapped: 0\n",
        'extensions, one linked against the interpreter library, bind to the host' or diag $r->{err};

    # A library of that name in the cache directory (as a cache of the days
    # when the launcher wrote one there holds) is never loaded: it would
    # leave a mark.
    skip 'no gcc', 1 unless -x '/usr/bin/gcc';
    my ($cache) = cache_dirs($base);
    my $mark = "$dir/old-library-loaded";
    spew("$dir/mark.c", qq{#include <stdio.h>\n__attribute__((constructor)) static void mark(void) }
                      . qq{{ FILE *f = fopen("$mark", "w"); if (f) fclose(f); }\n});
    system('gcc', '-shared', '-fPIC', '-o', "$cache/$Config{libperl}", "-Wl,-soname,$Config{libperl}", "$dir/mark.c") == 0
        or die "gcc failed\n";
    $r = run([$program], env => \%env, timeout => 120);
    is "$r->{status} $r->{out}" . (-e $mark ? 'and the old library was loaded' : ''),
        "0 interpreter libraries mapped: 0\n", 'an interpreter library left in the cache is never loaded';
}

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
