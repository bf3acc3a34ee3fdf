package Noctilog::FileForms;
# The forms of opening a file safely that differ between the systems the
# diary runs on, in one place.
#
# POSIX systems open without following a symbolic link (O_NOFOLLOW) and
# without blocking on a planted pipe (O_NONBLOCK). Windows has neither
# flag: there a new name is made with create-new (O_EXCL, which opens no
# entry that is already there), and a name that is a reparse point (a
# symbolic link or a junction) is refused before and after it is opened.
use strict;
use warnings;
use Fcntl ();
use Exporter 'import';

our @EXPORT_OK = qw(no_follow_flags is_reparse_point);

my $WINDOWS = $^O =~ /Win/;

# Fcntl dies on the names a system does not define; such a flag is 0.
sub _flag { my ($name) = @_; return eval { Fcntl->can($name)->() } // 0 }
my $NO_FOLLOW = _flag('O_NOFOLLOW') | _flag('O_NONBLOCK');

# The flags to add to every open of a name in a directory others may write.
sub no_follow_flags { return $NO_FOLLOW }

# True when $name is a reparse point on Windows (which lstat does not
# tell). Elsewhere false: opening with no_follow_flags refuses links there.
sub is_reparse_point {
    my ($name) = @_;
    return 0 unless $WINDOWS;
    require Win32API::File;
    my $attributes = Win32API::File::GetFileAttributes($name);
    return 0 if $attributes == Win32API::File::INVALID_FILE_ATTRIBUTES();
    return $attributes & Win32API::File::FILE_ATTRIBUTE_REPARSE_POINT() ? 1 : 0;
}

1;
