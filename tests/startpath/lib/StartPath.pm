package StartPath;
# Shared helpers of the start-path tests: a small packed program, the
# one-line failure contract, private mounts, and a second user.
use strict;
use warnings;
use Exporter 'import';
use File::Basename qw(basename);
use PackedTest;

our @EXPORT = qw(greeting_program failure_problems private_mounts mount_tmpfs
                 second_user perl_dirs_opened cache_dirs);

# A program that loads a module of its own and prints its arguments:
# tells a correct run (its exact output) from a damaged or missing one.
sub greeting_program {
    my ($dir, $name, @kyxc_args) = @_;
    mkdir "$dir/src";
    mkdir "$dir/src/lib";
    spew("$dir/src/lib/Greeting.pm",
         "package Greeting;\nuse strict;\nuse warnings;\nsub greeting { return \"hello \@_\" }\n1;\n");
    my $script = spew("$dir/src/$name.pl",
         "use strict;\nuse warnings;\nuse Greeting;\nprint Greeting::greeting(\@ARGV), \"\\n\";\nexit 0;\n");
    return pack_script($script, "$dir/$name", '-I', "$dir/src/lib", @kyxc_args);
}

# What is wrong with a run that must fail cleanly: it ended in time, with
# status 2, nothing on standard output, and exactly one line on standard
# error that names FILE and carries no interpreter noise. Empty when good.
sub failure_problems {
    my ($r, $file, %opt) = @_;
    my $status = $opt{status} // 2;
    my @problems;
    push @problems, 'timed out (a hang)' if $r->{timed_out};
    push @problems, "status $r->{status}, not $status" if $r->{status} != $status;
    my @lines = split /\n/, $r->{err}, -1;
    pop @lines if @lines && $lines[-1] eq '';
    push @problems, scalar(@lines) . ' lines on stderr, not 1' if @lines != 1;
    push @problems, 'stderr does not end in a newline' if $r->{err} ne '' && $r->{err} !~ /\n\z/;
    my $name = defined $file ? basename($file) : undef;
    push @problems, "stderr does not name $name" if defined $name && index($r->{err}, $name) < 0;
    push @problems, 'interpreter noise on stderr'
        if $r->{err} =~ /at -e line|BEGIN failed|Compilation failed|\bline \d+\.$/m;
    push @problems, 'output on stdout' if $r->{out} ne '' && !$opt{allow_out};
    push @problems, "stderr: $r->{err}" if @problems;
    return @problems;
}

# Runs the rest of the test file in a private mount namespace (root only),
# so it may mount small or restricted filesystems of its own.
sub private_mounts {
    return if $ENV{KYX_TEST_IN_NAMESPACE};
    if ($> != 0) {
        require Test::More;
        Test::More::plan(skip_all => 'needs root for private mounts (unshare -m)');
    }
    $ENV{KYX_TEST_IN_NAMESPACE} = 1;
    exec 'unshare', '-m', '--propagation', 'private', '--', $^X, (map { "-I$_" } @INC), $0, @ARGV;
    die "unshare: $!\n";
}

# Mounts a tmpfs with OPTIONS on DIR; it is unmounted when the test ends, if
# the test has not done so, so that the scratch directory can be removed.
my @mounts;
sub mount_tmpfs {
    my ($dir, $options) = @_;
    mkdir $dir;
    system('mount', '-t', 'tmpfs', '-o', "mode=0755,$options", 'kyx-test', $dir) == 0
        or die "mount tmpfs ($options) on $dir failed\n";
    push @mounts, $dir;
    return $dir;
}
END {
    local $?;    # the test's own exit status
    system('umount', '-q', $_) for reverse @mounts;
}

# A throw-away user with its own home directory outside the system's, removed
# when the test ends. Returns (name, uid, gid).
my @users;
sub second_user {
    my ($home) = @_;
    my $name = sprintf 'kyxt%05d', $$ % 100000;
    system('useradd', '-M', '-d', $home, '-s', '/bin/sh', $name) == 0 or die "useradd $name failed\n";
    push @users, $name;
    my (undef, undef, $uid, $gid) = getpwnam($name) or die "no user $name\n";
    return ($name, $uid, $gid);
}
END {
    local $?;
    system('userdel', $_) for @users;
}

# Paths under the system Perl's library and configuration directories that
# an strace log shows opened or executed (tried or not).
sub perl_dirs_opened {
    my ($trace) = @_;
    my @opened;
    for my $line (split /\n/, $trace) {
        next unless $line =~ /\b(?:open|openat|execve)\(.*?"([^"]+)"/;
        my $path = $1;
        push @opened, $path
            if $path =~ m{\A(?:/usr/share/perl|/usr/lib/x86_64-linux-gnu/perl|/usr/local/share/perl|/usr/local/lib/x86_64-linux-gnu/perl|/usr/local/lib/site_perl|/etc/perl)};
    }
    return @opened;
}

# The cache directories under a base directory: kyx-USER/cache-*.
sub cache_dirs {
    my ($base) = @_;
    my @dirs = glob("$base/kyx-*/cache-*");    # a list: glob in scalar context iterates
    return @dirs;
}

1;
