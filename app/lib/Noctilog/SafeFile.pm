package Noctilog::SafeFile;
# Writing a file so that its name always holds a whole version: the bytes go
# to a new file of a name nobody can guess, created in the same directory
# (never through a link someone left there), flushed to the disk and then
# renamed over the name in one step. Errors die with one line ending in
# "\n" that carries the system's reason.
use strict;
use warnings;
use Errno qw(EEXIST EWOULDBLOCK);
use Fcntl qw(O_RDWR O_CREAT O_EXCL O_NOFOLLOW O_NONBLOCK O_RDONLY LOCK_EX LOCK_NB SEEK_SET);
use File::Basename qw(dirname);
use File::Spec ();
use IO::Handle ();
use Exporter 'import';

our @EXPORT_OK = qw(lock_for_writing create_staging second_name write_all write_bytes read_all sync_dir replace_file
                    real_path);

# The file a name stands for, following symbolic links one by one (a
# relative one from its own directory): a save replaces that file and
# keeps the links, and its companions (".old", ".lock", staging files)
# sit beside it. A dangling link names the file it would point to.
sub real_path {
    my ($file) = @_;
    for (1 .. 40) {
        return $file unless -l $file;
        my $to = readlink $file;
        defined $to or die "unable to follow the link $file: $!\n";
        $file = File::Spec->file_name_is_absolute($to) ? $to : File::Spec->catfile(dirname($file), $to);
    }
    die "unable to follow the link $file: too many levels of symbolic links\n";
}

# second_name($file, 'old') -> "$file.old.PID.RANDOM", a hard link to
# $file made under a fresh name; undef with $! set when the file system
# refuses one.
sub second_name {
    my ($file, $tag) = @_;
    for (1 .. 20) {
        my $name = "$file.$tag.$$." . _random_hex();
        return $name if link $file, $name;
        return undef unless $! == EEXIST;
    }
    return undef;
}

sub _random_hex {
    if (open my $fh, '<:raw', '/dev/urandom') {
        my $n = read $fh, my $bytes, 6;
        return unpack 'H*', $bytes if defined $n && $n == 6;
    }
    return sprintf '%06x%06x', int rand 0x1000000, int rand 0x1000000;
}

# create_staging($file, 'new') -> ($fh, "$file.new.PID.RANDOM"), open for
# reading and writing; $fh is undef (and $! says why) when no such file
# could be made. O_EXCL|O_NOFOLLOW: the name is made here or not at all,
# so a file or link planted under it is never written through. Mode 0600:
# the file is the user's own.
sub create_staging {
    my ($file, $tag) = @_;
    my $name;
    for (1 .. 20) {
        $name = "$file.$tag.$$." . _random_hex();
        if (sysopen(my $fh, $name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600)) {
            return ($fh, $name);
        }
        last unless $! == EEXIST;
    }
    return (undef, $name);
}

# Writes all of $bytes at the start of $fh and flushes them to the disk.
# Returns true, or false with $! set.
sub write_all {
    my ($fh, $bytes) = @_;
    return write_bytes($fh, $bytes) && $fh->sync ? 1 : 0;
}

# Writes all of $bytes where $fh stands. Returns true, or false with $! set.
sub write_bytes {
    my ($fh, $bytes) = @_;
    my $done = 0;
    while ($done < length $bytes) {
        my $n = syswrite $fh, $bytes, length($bytes) - $done, $done;
        return 0 unless $n;
        $done += $n;
    }
    return 1;
}

# The whole content of an open file, read from its start.
sub read_all {
    my ($fh) = @_;
    sysseek $fh, 0, SEEK_SET or return undef;
    my $bytes = '';
    for (;;) {
        my $n = sysread $fh, $bytes, 1 << 20, length $bytes;
        return undef unless defined $n;
        return $bytes if $n == 0;
    }
}

sub sync_dir {
    my ($dir) = @_;
    sysopen(my $dh, $dir, O_RDONLY) or return;
    $dh->sync;
    close $dh;
}

# Moves $staging onto $file in one step and makes the change durable.
sub replace_file {
    my ($staging, $file) = @_;
    rename $staging, $file or die "unable to replace $file with $staging: $!\n";
    sync_dir(dirname($file));
    return 1;
}

# lock_for_writing($file) -> a handle that holds the writer's lock on $file
# until it is closed or the process ends (a killed writer frees it).
#
# The lock sits on a separate file, "$file.lock": the database itself is
# replaced by a rename at each save, so a lock on it would guard an inode
# that no longer carries the name. A lock on the directory would make two
# diaries in one directory wait for each other and would let anyone who can
# read a shared directory block our saves. The lock file is opened without
# following links and without blocking on a planted pipe, must be a plain
# file of ours, and is left in place: removing it would let a third writer
# lock a new file while a second still holds the old one.
sub lock_for_writing {
    my ($file) = @_;
    my $name = "$file.lock";
    sysopen(my $fh, $name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600)
        or die "unable to lock $file: $name: $!\n";
    my @st = stat $fh;
    die "unable to lock $file: $name is not a plain file of yours; nothing was written\n"
        unless -f _ && $st[4] == $>;
    return $fh if flock $fh, LOCK_EX | LOCK_NB;
    die "$file is being saved by another program; nothing was written\n" if $! == EWOULDBLOCK;
    die "unable to lock $file: $!\n";
}

1;
