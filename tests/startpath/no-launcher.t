# The bootstrap under a stock perl, with no launcher or host to hand a
# private directory over: the runtime's copy of the start-up rules chooses
# it (by the loader's own digest, per process in clean mode). A fixed
# directory (KYX_GLOBAL_TEMP) is the only base: our own top directory is
# made in it, and one planted there by another user is refused, never
# written into.
use strict;
use warnings;
use Test::More;
use FindBin;
use Digest::SHA ();
use lib "$FindBin::Bin/lib", "$FindBin::Bin/../packed/lib";
use PackedTest;
use StartPath;

my $dir = scratch();
# As the host carries it: the contract's constants in front of the script.
my $bootstrap = ($ENV{BUILD} || "$ROOT/build") . "/native/gen/kyx-launcher/bootstrap.pl";
my $show = spew("$dir/show.pl", 'print "temp=$ENV{KYX_TEMP} clean=", $ENV{KYX_CLEAN} // "-", "\n";');
(my $me = getpwuid($>)) =~ s/[^A-Za-z0-9]/_/g;
my $digest = Digest::SHA->new(1)->addfile($bootstrap)->hexdigest;
mkdir "$dir/$_", 0700 for qw(base fixed);
mkdir "$dir/open", 0777;
chmod 0777, "$dir/open";

# label, variables, expected output or the refused directory
my @cases = (
    ['cache named by the loader', {}, qr{\Atemp=\Q$dir\E/base/kyx-\Q$me\E/cache-$digest clean=-\n\z}],
    ['clean mode: a directory of this process', { KYX_GLOBAL_CLEAN => 1 },
     qr{\Atemp=\Q$dir\E/base/kyx-\Q$me\E/temp-\d+ clean=1\n\z}],
    ['a fixed directory of ours', { KYX_GLOBAL_TEMP => "$dir/fixed", KYX_GLOBAL_CLEAN => 1 },
     qr{\Atemp=\Q$dir\E/fixed/kyx-\Q$me\E/cache-$digest clean=-\n\z}],
    ['a fixed directory anyone can write to', { KYX_GLOBAL_TEMP => "$dir/open" },
     qr{\Atemp=\Q$dir\E/open/kyx-\Q$me\E/cache-$digest clean=-\n\z}],
);
if ($> == 0) {
    mkdir "$dir/theirs", 0755;
    mkdir "$dir/theirs/kyx-$me", 0777;
    chown 65534, 65534, "$dir/theirs/kyx-$me" or die "chown: $!\n";
    push @cases, ['a fixed directory where another user made our top directory', { KYX_GLOBAL_TEMP => "$dir/theirs" },
                  "$dir/theirs/kyx-$me"];
}

for my $case (@cases) {
    my ($label, $env, $want) = @$case;
    my $r = run(['perl', "-I$ROOT/lib", $bootstrap, $show], env => { TMPDIR => "$dir/base", %$env });
    if (ref $want) {
        is($r->{status}, 0, "$label: runs") or diag $r->{err};
        like($r->{out}, $want, "$label: the directory");
    } else {
        isnt($r->{status}, 0, "$label: refused");
        like($r->{err}, qr/\A\Q$want\E is not a private directory[^\n]*\n\z/, "$label: in one line naming it");
        is($r->{out}, '', "$label: the program never runs");
    }
}
is(join(' ', glob("$dir/base/kyx-$me/temp-*")), '', 'no clean-mode directory is left');

done_testing;
