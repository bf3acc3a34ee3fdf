package KYX::Lock;
# Starts that share a private directory take turns through an exclusive
# lock on the directory itself, the lock the native unpacker and the
# bootstrap take: a start under a stock perl and one under the host never
# unpack at the same time. The lock (flock) dies with its holder, so a start
# killed while it holds it never stalls the next one. Windows opens no
# directory as a file: there the lock is on ".kyx-lock" inside it, as for
# the native stages.
#
#   my $lock = KYX::Lock->directory($dir, waiting => sub { ... });
#       waits for the lock (calling "waiting" first when another start
#       holds it); dies with one line when the directory cannot be locked.
#   $lock->release;    # or let $lock go
use strict;
use warnings;
use Fcntl qw(:flock);

our $VERSION = '1.003';

sub directory {
    my ($class, $dir, %opt) = @_;
    my @open = $^O eq 'MSWin32' ? ('>>', "$dir/.kyx-lock") : ('<', $dir);
    open my $fh, $open[0], $open[1] or die "cannot lock $dir: $!\n";
    unless (flock $fh, LOCK_EX | LOCK_NB) {
        $opt{waiting}->() if $opt{waiting};
        flock $fh, LOCK_EX or die "cannot lock $dir: $!\n";
    }
    return bless { fh => $fh }, $class;
}

sub release {
    my ($self) = @_;
    my $fh = delete $self->{fh} or return;
    close $fh;
}

sub DESTROY { $_[0]->release }

1;
