# The bootstrap's start-up under the stock perl: the launch environment, the
# arguments handed over, the private directory; and a packed script (the
# bootstrap text itself as the loader).
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use PackedTest;

my $dir = scratch();
# As the host carries it: the contract's constants in front of the script.
my $bootstrap = ($ENV{BUILD} || "$ROOT/build") . "/native/gen/kyx-launcher/bootstrap.pl";
my $show = spew("$dir/show.pl", <<'EOS');
print join(' ', map { "$_=" . ($ENV{$_} // '-') } qw(KYX_INITIALIZED KYX_CLEAN KYX_DEBUG KYX_ARGV_1)), "\n";
print "temp=$ENV{KYX_TEMP}\n", "argv=", join(',', @ARGV), "\n", "0=$0\n";
EOS
my $user = getpwuid($>);
mkdir "$dir/global", 0700;
# What a launcher hands over is a directory of our naming.
my $given = "$dir/kyx-$user/cache-given";

# env, then the expected: first line, temp (pattern), argv, $0
my @cases = (
    ['plain start', {}, "KYX_INITIALIZED=2 KYX_CLEAN=- KYX_DEBUG=- KYX_ARGV_1=-",
     qr{\A\Q$dir\E/kyx-\Q$user\E/cache-[0-9a-f]{40}\z}, 'a,b', $show],
    ['launch variables from a launcher are kept', { KYX_INITIALIZED => 1, KYX_TEMP => $given, KYX_DEBUG => 0 },
     "KYX_INITIALIZED=2 KYX_CLEAN=- KYX_DEBUG=0 KYX_ARGV_1=-", qr{\A\Q$given\E\z}, 'a,b', $show],
    ['KYX_TEMP set by hand is chosen again', { KYX_INITIALIZED => 1, KYX_TEMP => "$dir/stale" },
     "KYX_INITIALIZED=2 KYX_CLEAN=- KYX_DEBUG=- KYX_ARGV_1=-", qr{\A\Q$dir\E/kyx-\Q$user\E/cache-[0-9a-f]{40}\z}, 'a,b',
     $show],
    ['stale launch variables are dropped', { KYX_INITIALIZED => 2, KYX_TEMP => "$dir/stale", KYX_CLEAN => 1, KYX_DEBUG => 1 },
     "KYX_INITIALIZED=2 KYX_CLEAN=- KYX_DEBUG=- KYX_ARGV_1=-", qr{/cache-[0-9a-f]{40}\z}, 'a,b', $show],
    ['global clean: a fresh per-process directory', { KYX_GLOBAL_CLEAN => 1 },
     "KYX_INITIALIZED=2 KYX_CLEAN=1 KYX_DEBUG=- KYX_ARGV_1=-", qr{/kyx-\Q$user\E/temp-\d+\z}, 'a,b', $show],
    ['global temp: the only base, and wins over global clean', { KYX_GLOBAL_TEMP => "$dir/global", KYX_GLOBAL_CLEAN => 1 },
     "KYX_INITIALIZED=2 KYX_CLEAN=- KYX_DEBUG=- KYX_ARGV_1=-", qr{\A\Q$dir\E/global/kyx-\Q$user\E/cache-[0-9a-f]{40}\z},
     'a,b', $show],
    ['arguments handed over', { KYX_INITIALIZED => 1, KYX_TEMP => $given, KYX_ARGV_0 => 'prog',
                                KYX_ARGC => 3, KYX_ARGV_1 => $show, KYX_ARGV_2 => 'x y' },
     "KYX_INITIALIZED=2 KYX_CLEAN=- KYX_DEBUG=- KYX_ARGV_1=-", qr{/cache-given\z}, 'x y', $show],
    ['a count beyond the arguments handed over', { KYX_INITIALIZED => 1, KYX_TEMP => $given, KYX_ARGV_0 => 'prog',
                                                   KYX_ARGC => 99999999999, KYX_ARGV_1 => $show, KYX_ARGV_2 => 'x' },
     "KYX_INITIALIZED=2 KYX_CLEAN=- KYX_DEBUG=- KYX_ARGV_1=-", qr{/cache-given\z}, 'x', $show],
    ['a count of nine digits', { KYX_INITIALIZED => 1, KYX_TEMP => $given, KYX_ARGV_0 => 'prog',
                                 KYX_ARGC => 999999999, KYX_ARGV_1 => $show, KYX_ARGV_2 => 'x' },
     "KYX_INITIALIZED=2 KYX_CLEAN=- KYX_DEBUG=- KYX_ARGV_1=-", qr{/cache-given\z}, 'x', $show],
    ['KYX_ARGV_0 of "0": real arguments, hand-over variables removed',
     { KYX_INITIALIZED => 1, KYX_TEMP => $given, KYX_ARGV_0 => '0', KYX_ARGC => 2, KYX_ARGV_1 => 'zz' },
     "KYX_INITIALIZED=2 KYX_CLEAN=- KYX_DEBUG=- KYX_ARGV_1=-", qr{/cache-given\z}, 'a,b', $show],
);
mkdir "$dir/$_", 0700 for "kyx-$user", "kyx-$user/cache-given", 'stale';
for my $case (@cases) {
    my ($label, $env, $first, $temp, $argv, $zero) = @$case;
    my @args = exists $env->{KYX_ARGV_0} && $env->{KYX_ARGV_0} ? () : ($show, 'a', 'b');
    my $r = run(['perl', "-I$ROOT/lib", $bootstrap, @args], env => { TMPDIR => $dir, %$env });
    is($r->{status}, 0, "$label: runs") or diag $r->{err};
    my ($line, $t, $a, $z) = split /\n/, $r->{out};
    is($line, $first, "$label: launch variables");
    like($t // '', qr/\Atemp=/, "$label: has a private directory");
    like(substr($t // '', 5), $temp, "$label: the right private directory");
    is($a, "argv=$argv", "$label: arguments");
    is($z, "0=$zero", "$label: \$0");
}

# A top directory that is not ours alone is never used: the next candidate is.
mkdir "$dir/shared";
mkdir "$dir/shared/kyx-$user", 0777;
chmod 0777, "$dir/shared/kyx-$user";
my $r = run(['perl', "-I$ROOT/lib", $bootstrap, $show], env => { KYX_TMPDIR => "$dir/shared", TMPDIR => $dir });
like($r->{out}, qr{^temp=\Q$dir\E/kyx-\Q$user\E/}m, 'a world-writable top directory is passed over');

# A packed script: the bootstrap text is the loader, FILE records follow.
my $w = run(['perl', $bootstrap, "-I$ROOT/lib", '-q', '-B', "-O$dir/packed-script.pl"],
            env => { KYX_INITIALIZED => 1, KYX_PROGNAME => $bootstrap, KYX_TEMP => '', KYX_CLEAN => 1, TMPDIR => $dir });
is($w->{status}, 0, 'writes a packed script') or diag $w->{err};
my $text = slurp("$dir/packed-script.pl");
like($text, qr{\A#!/usr/bin/perl\n#line 2 "\Q$bootstrap\E"\n}, 'it starts as a script, documentation stripped');
my $p = run(['perl', "$dir/packed-script.pl", $show, 'q'], env => { TMPDIR => $dir, PERL5LIB => '/nonexistent' });
is($p->{status}, 0, 'the packed script runs a program') or diag $p->{err};
like($p->{out}, qr/^argv=q$/m, 'with its arguments');

done_testing;
