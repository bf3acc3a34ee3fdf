package KYX::Lock;
# An exclusive lock on a file that dies with its holder (flock): a start
# killed while it holds the lock never stalls the next one. The holder
# removes the file on release; a waiter that got the lock on a file removed
# meanwhile tries again on the new one.
use strict;
use warnings;
use Fcntl qw(:flock O_RDWR O_CREAT);

our $VERSION = '1.002';

my $O_NOFOLLOW = eval { Fcntl::O_NOFOLLOW() } || 0;

sub acquire {
    my ($class, $path) = @_;
    rmdir $path if -d $path && !-l $path;    # the lock directory of older starts
    for (1 .. 100) {
        sysopen(my $fh, $path, O_RDWR | O_CREAT | $O_NOFOLLOW, 0600) or die "$path: $!\n";
        flock($fh, LOCK_EX) or die "$path: $!\n";
        my @held = stat $fh;
        my @named = lstat $path;
        return bless { fh => $fh, path => $path }, $class
            if @named && $named[0] == $held[0] && $named[1] == $held[1];
        close $fh;
    }
    die "$path: cannot be locked\n";
}

sub release {
    my ($self) = @_;
    my $fh = delete $self->{fh} or return;
    unlink $self->{path};
    close $fh;
}

sub DESTROY { $_[0]->release }

1;
