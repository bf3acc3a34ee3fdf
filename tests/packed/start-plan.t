# A launched start is planned once, by the host (Internals::KYX::PLAN);
# under a stock perl the bootstrap's own rules read the same hand-over.
# Both, on the same arguments, give the program the same $0 and arguments
# and take the same ones as options.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use PackedTest;
use File::Path qw(remove_tree);

my $dir = scratch();
my $bootstrap = ($ENV{BUILD} || "$ROOT/build") . "/native/gen/kyx-launcher/bootstrap.pl";
mkdir "$dir/inc";
spew("$dir/inc/Greeter.pm", qq{package Greeter;\nsub import { shift; print "greeter(\@_)\\n" }\n1;\n});
my $show = spew("$dir/show.pl", 'print "0=$0\nargv=", join("|", @ARGV), "\n";');
my $packed = pack_script($show, "$dir/show");
my $user = getpwuid($>);
# The hand-over a launcher makes names a directory of our naming.
my $given = "$dir/kyx-$user/cache-given";
mkdir "$dir/$_", 0700 for "kyx-$user", "kyx-$user/cache-given";

my @cases = (
    ['no arguments'],
    ['plain arguments', 'a', 'b c', ''],
    ['options after --kyx-options', '--kyx-options', "-I$dir/inc", '-MGreeter qw(1)', 'x', '-y'],
    ['--kyx-options not first', 'x', '--kyx-options', "-I$dir/inc"],
    ['what perl would take as its own', '-e', '--', '-'],
    ['a newline and an equals sign', "two\nlines", '=x'],
);
for my $case (@cases) {
    my ($label, @args) = @$case;
    my %handed = (KYX_INITIALIZED => 1, KYX_PROGNAME => $packed, KYX_TEMP => $given, KYX_ARGV_0 => $packed,
                  KYX_ARGC => 1 + @args, map { ("KYX_ARGV_" . ($_ + 1) => $args[$_]) } 0 .. $#args);
    my $by_perl = run(['perl', $bootstrap], env => { TMPDIR => $dir, %handed });
    is($by_perl->{status}, 0, "$label: runs under perl") or diag $by_perl->{err};
    like($by_perl->{out}, qr/^0=\Q$packed\E$/m, "$label: \$0 is the program");
    # A first start (the cache emptied) and a warm one.
    for my $start ('first', 'warm') {
        remove_tree(grep { !/cache-given\z/ } glob "$dir/kyx-$user/cache-*") if $start eq 'first';
        my $launched = run([$packed, @args], env => { TMPDIR => $dir });
        is($launched->{status}, 0, "$label, $start start: runs launched") or diag $launched->{err};
        is($launched->{out}, $by_perl->{out}, "$label, $start start: the host's plan and the bootstrap's rules agree");
    }
}

done_testing;
