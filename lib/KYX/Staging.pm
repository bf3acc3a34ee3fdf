package KYX::Staging;
# Files that appear whole or not at all. A file is written under a private
# staging name beside its target (created new, never through a link) and
# renamed over the target once complete; on any failure the staged copy is
# removed and the target left as it was. A start running beside this one
# never reads half a file, and a link planted at the target is never
# written through.
#
#   write_file($path, $bytes, mode => 0644, sync => 1)
#       $bytes is a string, or a code ref called with the open handle that
#       returns true when it wrote everything. Returns $path; dies with one
#       line ("cannot write PATH: WHY", $! still telling why) and leaves
#       nothing behind.
#   my $new = KYX::Staging->create($path, mode => 0644);
#       the same in steps, for a caller that streams into $new->handle and
#       reads the file back through it: $new->commit (dies like
#       write_file) or $new->discard. A file neither committed nor
#       discarded is discarded when $new goes away.
#   remove_leftovers($dir)
#       removes the staged files and trees of processes that are gone.
#
# Staged names are NAME.PID.N.tmp (and a tree set aside while replaced is
# NAME.PID.old), the names the native unpacker uses, so either cleans up
# after the other.
#
# The bootstrap carries this file's text (it writes the first records
# before any module can be loaded), so it loads no module before it needs
# one.
use strict;
use warnings;

our $VERSION = '1.001';

sub _is_windows { return $^O eq 'MSWin32' }

# Flags that create a new file for reading and writing and never follow a
# link. The bootstrap's copy must not load Fcntl while it serves the first
# modules (a failed load would stay failed): until Fcntl is loaded it takes
# Linux's numbers there, and on other systems a plain create of the unique
# staged name.
sub _create_flags {
    require Fcntl unless defined &Fcntl::O_EXCL || ($INC{'KYX/Staging.pm'} || '') =~ m{\A/loader/bootstrap/};
    return Fcntl::O_RDWR() | Fcntl::O_CREAT() | Fcntl::O_EXCL() | (eval { Fcntl::O_NOFOLLOW() } || 0)
        if defined &Fcntl::O_EXCL;
    return 02 | 0100 | 0200 | 0400000 if $^O eq 'linux';
    return;
}

# Unique per process and call.
sub staging_name {
    my ($path) = @_;
    return sprintf '%s.%d.%d.tmp', $path, $$, int rand 1e9;
}

# The process a staged name belongs to, or 0 for any other name.
sub leftover_pid {
    my ($name) = @_;
    return $1 if $name =~ /\.([0-9]+)\.[0-9]+\.tmp\z/ || $name =~ /\.([0-9]+)\.old\z/;
    return 0;
}

sub remove_leftovers {
    my ($dir) = @_;
    # Errno by name: "%!" in the code would load it whenever this file is
    # compiled, the bootstrap's copy too.
    require Errno;
    opendir my $dh, $dir or return;
    for my $name (readdir $dh) {
        my $pid = leftover_pid($name) or next;
        next if $pid == $$ || kill(0, $pid) || $! == Errno::EPERM();
        my $path = "$dir/$name";
        if (-d $path && !-l $path) {
            require File::Path;
            File::Path::rmtree($path);
        }
        else {
            unlink $path;
        }
    }
    return;
}

sub create {
    my ($class, $path, %opt) = @_;
    my $mode = defined $opt{mode} ? $opt{mode} : 0644;
    my $staged = staging_name($path);
    my $flags = _create_flags();
    my $fh;
    (defined $flags ? sysopen($fh, $staged, $flags, $mode) : open($fh, '+>', $staged))
        or die _failure($path, "$!");
    binmode $fh;
    # The mode asked for, whatever the umask took away.
    chmod $mode, $staged if defined $opt{mode};
    return bless { fh => $fh, staged => $staged, path => $path, sync => $opt{sync} }, $class;
}

sub handle { return $_[0]{fh} }
sub path   { return $_[0]{path} }

sub commit {
    my ($self) = @_;
    my $staged = delete $self->{staged} or return $self->{path};
    my $fh = $self->{fh};
    # Flushed and whole (a full disk fails here) before the file appears
    # under its name: seek flushes, and fails with it, with no module
    # loaded. Synced where the data must outlive a crash.
    my $ok = seek($fh, 0, 1) && (!$self->{sync} || do { require IO::Handle; $fh->sync });
    # Windows renames no open file: there the copy is closed, renamed and
    # opened again under its name.
    $ok &&= close $fh if _is_windows();
    $ok &&= rename $staged, $self->{path};
    unless ($ok) {
        my $errno = $! + 0;
        close $fh;
        unlink $staged;
        $! = $errno;
        die _failure($self->{path}, "$!");
    }
    if (_is_windows()) {
        open $self->{fh}, '<:raw', $self->{path} or die _failure($self->{path}, "$!");
    }
    return $self->{path};
}

sub discard {
    my ($self) = @_;
    my $staged = delete $self->{staged} or return;
    close $self->{fh};
    unlink $staged;
    return;
}

sub DESTROY { local ($!, $@); $_[0]->discard }

sub write_file {
    my ($path, $bytes, %opt) = @_;
    my $new = __PACKAGE__->create($path, %opt);
    my $fh = $new->handle;
    $! = 0;
    my $wrote = ref $bytes eq 'CODE' ? eval { $bytes->($fh) } : print {$fh} $bytes;
    unless ($wrote) {
        # A writer that only says false has no reason of its own.
        my $why = $@ ? (split /\n/, $@)[0] : $! ? "$!" : 'not written whole';
        my $errno = $! + 0;
        $new->discard;
        $! = $errno;
        die _failure($path, $why);
    }
    $new->commit;
    close $fh;
    return $path;
}

sub _failure { my ($path, $why) = @_; return "cannot write $path: $why\n" }

1;
