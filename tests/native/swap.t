# Another user who owns the base directory swaps the top directory for a
# link to their own files while packed programs start: the launcher checks
# each directory once and then works through its handle, so their planted
# host never runs, and every start runs the real program.
use strict;
use warnings;
use Test::More;
use Time::HiRes qw(sleep time);
use lib 'lib';
use NativeTest;
use PackedFile 'make_packed';

plan skip_all => 'a second user can only be made by root' if $> != 0;
my $user = "kyxswap$$";
system('useradd', '-M', '-r', '-s', '/usr/sbin/nologin', $user) == 0 or plan skip_all => 'useradd failed';
my ($uid, $gid) = (getpwnam $user)[2, 3];
END { system('userdel', $user) if defined $uid }

my $dir = scratch();
chmod 0755, $dir;
my $app = "$dir/app";
make_packed(launcher => launcher(), to => $app, name => 'swap-test');
my $script = write_script("$dir/hello.pl", "print qq{hello\\n}; exit 3;\n");
chmod 0644, $script;

# Their base directory, and the files they want run in place of ours.
my $base = "$dir/theirs";
my $top = user_dir_name();
my $pwned = "$dir/pwned";
mkdir $base, 0755;
mkdir "$base/plant";
mkdir "$base/plant/cache-swap-test";
# Of the very size of our host: a size check alone would take it for ours.
my $evil = "#!/bin/sh\ntouch '$pwned'\nexit 0\n";
write_script("$base/plant/cache-swap-test/app", $evil . '#' x (-s(host()) - length($evil) - 1) . "\n");
chmod 0755, "$base/plant/cache-swap-test/app";
system('chown', '-R', "$uid:$gid", $base) == 0 or die "chown failed\n";

# Their loop: move our top directory aside, put a link in its place, and
# back again, at random moments, for as long as our starts take.
my $stop = "$dir/stop";
my $swapper = fork // die "fork: $!";
if (!$swapper) {
    exec 'setpriv', "--reuid=$uid", "--regid=$gid", '--clear-groups', $^X, '-e', <<'PERL', $base, $top, $stop;
my ($base, $top, $stop) = @ARGV;
chdir $base or die "$base: $!";
my $swaps = 0;
until (-e $stop) {
    rename $top, "$top.aside" or next;
    symlink 'plant', $top;
    $swaps++;
    select undef, undef, undef, 0.001 * int rand 4;
    unlink $top;
    rename "$top.aside", $top;
    select undef, undef, undef, 0.001 * int rand 4;
}
print STDERR "swaps: $swaps\n";
PERL
    die "setpriv: $!";
}

my (%statuses, $runs);
my $until = time + 8;
while (time < $until || $runs < 20) {
    my $r = run_prog(prog => $app, args => [$script], dir => $dir, env => { base_env(TMPDIR => $base, TEMPDIR => scratch()) });
    $statuses{$r->{status}}++;
    diag "status $r->{status}: $r->{err}" if $r->{status} != 3;
    last if ++$runs >= 60;
}
open my $fh, '>', $stop; close $fh;
waitpid $swapper, 0;

ok !-e $pwned, "their planted host never ran ($runs starts)";
is_deeply \%statuses, { 3 => $runs }, 'every start ran the real program';
is_deeply [grep { !m{/app\z} } glob "$base/plant/cache-swap-test/*"], [], 'nothing of ours was written into their directory';

done_testing;
