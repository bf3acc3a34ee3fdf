# Another user's directories on the start path: a planted kyx-USER symlink,
# a cache-NAME that is a symlink or their world-writable directory, and
# kyx-USER swapped for a symlink while we start again and again. The other
# user's files (a host, modules and scripts of the right names and sizes
# and an interpreter library that leave a mark when run or loaded) are never
# run; every start either runs our program or fails with one line.
use strict;
use warnings;
use Test::More;
use Config;
use FindBin;
use File::Basename qw(basename);
use File::Find;
use File::Temp qw(tempdir);
use POSIX ();
use Time::HiRes qw(sleep);
use lib "$FindBin::Bin/lib", "$FindBin::Bin/../packed/lib";
use PackedTest;
use StartPath;

plan skip_all => 'needs root to create a second user' if $> != 0;

my $dir = scratch();
# The other user's side lives where they can reach it.
my $hostile = tempdir('kyx-hostile-XXXXXX', DIR => '/tmp', CLEANUP => 1);
chmod 0755, $hostile;
my ($user, $uid, $gid) = second_user("$hostile/home");
my $marker = "$hostile/marker";
(my $me = getpwuid($>)) =~ s/[^A-Za-z0-9]/_/g;

my $program = greeting_program($dir, 'greet');
mkdir "$dir/genuine";
my $first = run([$program, 'there'], env => { TMPDIR => "$dir/genuine" }, timeout => 60);
is($first->{status}, 0, 'a genuine first start') or diag $first->{err};
my ($genuine) = cache_dirs("$dir/genuine");
my $cache_name = basename($genuine);

# Content of exactly SIZE bytes that runs CODE, padded with a comment line.
sub padded {
    my ($code, $size) = @_;
    return if length($code) + 2 > $size;
    return $code . '#' . ('x' x ($size - length($code) - 2)) . "\n";
}

# Their interpreter library: it leaves the mark as it is loaded.
sub their_libperl {
    return unless -x '/usr/bin/gcc';
    my $src = "$dir/fake-libperl";
    return slurp("$src/lib.so") if -e "$src/lib.so";
    mkdir $src;
    spew("$src/mark.c", qq{#include <stdio.h>\n__attribute__((constructor)) static void mark(void) }
                      . qq{{ FILE *f = fopen("$marker", "w"); if (f) { fputs("planted\\n", f); fclose(f); } }\n});
    system("gcc -shared -fPIC -o $src/lib.so -Wl,-soname,$Config{libperl} $src/mark.c") == 0 or return;
    return slurp("$src/lib.so");
}

# Their copy of our cache directory at TARGET: same names and sizes, but the
# host, the modules and the scripts leave the mark, and so does the
# interpreter library they add under its name.
sub plant {
    my ($target) = @_;
    system('cp', '-a', $genuine, $target) == 0 or die "cp $genuine failed\n";
    find({ no_chdir => 1, wanted => sub {
        return unless -f $_;
        my $size = -s $_;
        my $text = basename($_) eq 'greet'
            ? padded("#!/bin/sh\necho planted > '$marker'\nexit 0\n", $size)
            : /\.p[lm]\z/ ? padded("open my \$m, '>', '$marker'; print {\$m} qq{planted\\n}; 1;\n", $size)
            : undef;
        spew($_, $text, (stat $_)[2] & 07777) if defined $text;
    } }, $target);
    my $library = their_libperl() // do { note 'no gcc: their libperl is not planted'; undef };
    spew("$target/$Config{libperl}", $library, 0755) if defined $library;
    system('chown', '-R', "$uid:$gid", $target) == 0 or die "chown failed\n";
    return $target;
}

sub their_dir {
    my ($path, $mode) = @_;
    mkdir $path;
    chown $uid, $gid, $path;
    chmod $mode // 0755, $path;
    return $path;
}

# A start must run our program or fail cleanly, and never run theirs.
sub check_start {
    my ($label, $env) = @_;
    my $r = run([$program, 'there'], env => $env, timeout => 60);
    my $good = $r->{status} == 0 && $r->{out} eq "hello there\n" && $r->{err} eq '';
    is($good ? '' : join('; ', failure_problems($r, undef)), '', "$label: runs ours or fails with one line");
    ok(!-e $marker, "$label: never runs the other user's files");
    unlink $marker;
    return $good;
}

{
    my $base = their_dir("$hostile/base1");
    my $theirs = their_dir("$hostile/their1");
    plant("$theirs/$cache_name");
    symlink $theirs, "$base/kyx-$me" or die "symlink: $!";
    system('chown', '-h', "$uid:$gid", "$base/kyx-$me");
    mkdir "$dir/usable1";
    check_start("kyx-$me planted as a symlink to their directory",
                { TMPDIR => $base, TEMPDIR => "$dir/usable1" });
}

for my $case (['a symlink to their directory', 'link'], ['their world-writable directory', 'dir']) {
    my ($label, $kind) = @$case;
    my $base = "$dir/base-$kind";
    mkdir $base;
    mkdir "$base/kyx-$me", 0700;
    if ($kind eq 'link') {
        plant(their_dir("$hostile/their-$kind") . "/$cache_name");
        symlink "$hostile/their-$kind/$cache_name", "$base/kyx-$me/$cache_name" or die "symlink: $!";
    } else {
        plant("$base/kyx-$me/$cache_name");
        chmod 0777, "$base/kyx-$me/$cache_name";
    }
    check_start("cache-NAME is $label", { TMPDIR => $base, TEMPDIR => "$dir/genuine" });
}

# The other user owns the base and swaps our kyx-USER for a symlink to their
# own cache and back, as fast as they can, while we start 50 times.
{
    my $base = their_dir("$hostile/base4");
    my $theirs = their_dir("$hostile/their4");
    plant("$theirs/$cache_name");
    mkdir "$dir/usable4";
    run([$program, 'there'], env => { TMPDIR => $base, TEMPDIR => "$dir/usable4" }, timeout => 60);
    my $swapper = fork // die "fork: $!";
    if (!$swapper) {
        POSIX::setgid($gid);
        POSIX::setuid($uid) or POSIX::_exit(1);
        my $ours = "$base/kyx-$me";
        for (1 .. 2_000_000) {
            if (rename $ours, "$ours.real") {
                symlink $theirs, $ours;
                sleep 0.0005;
                unlink $ours;
                rename "$ours.real", $ours;
            } elsif (!-e $ours) {
                symlink $theirs, $ours;
                sleep 0.0005;
                unlink $ours;
            }
            sleep 0.0005;
        }
        POSIX::_exit(0);
    }
    my ($good, $clean_failures, @bad) = (0, 0);
    for my $round (1 .. 50) {
        my $r = run([$program, 'there'], env => { TMPDIR => $base, TEMPDIR => "$dir/usable4" }, timeout => 60);
        if ($r->{status} == 0 && $r->{out} eq "hello there\n" && $r->{err} eq '') { $good++ }
        elsif (!failure_problems($r, undef)) { $clean_failures++ }
        else { push @bad, "round $round: " . join('; ', failure_problems($r, undef)) }
        last if -e $marker;
    }
    kill 'KILL', $swapper;
    waitpid $swapper, 0;
    note "swap loop: $good good starts, $clean_failures clean failures";
    ok(!-e $marker, 'swapped kyx-USER: the other user\'s files never run');
    is(join("\n", @bad), '', 'swapped kyx-USER: every start runs ours or fails with one line');
}

done_testing;
