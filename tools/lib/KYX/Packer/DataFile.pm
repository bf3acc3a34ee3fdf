package KYX::Packer::DataFile;
use strict;
use warnings;

# Runs inside packed programs: gives library code that looks its data files
# up by path (Tk's bitmaps and demos, the warnings' explanations) a real
# file or directory. path('lib/Tk/x.xbm', 'x.xbm') unpacks the first of the
# named archive members that exists - a file, or a directory with all its
# files - below "data/" in the program's private temporary directory and
# returns its path there, or nothing. A copy of the right size already
# there is reused (cache mode); new copies are written under a fresh name
# and renamed into place, never through a planted link.

use Fcntl qw(O_WRONLY O_CREAT O_EXCL);

sub path {
    my (@names) = @_;
    # A program started from its unpacked archive has its members on disk,
    # or the host unpacks one that waits for its first use: no archive to
    # read.
    if (defined &KYX::unpacked_inc) {
        my $inc = KYX::unpacked_inc();
        for my $name (grep { defined && _safe($_) } @names) {
            return "$inc/$name" if -e "$inc/$name";
            my $waiting = defined &KYX::unpack_on_demand ? KYX::unpack_on_demand($name) : undef;
            return $waiting if defined $waiting;
        }
        return;
    }
    my $zip = _zip() or return;
    my $root = _root() // return;
    for my $name (grep { defined && _safe($_) } @names) {
        my @members = grep { !$_->isDirectory }
            ($zip->memberNamed($name) || (), $zip->membersMatching('\A' . quotemeta("$name/")));
        next unless @members;
        for my $member (@members) {
            my $file = $member->fileName;
            _safe($file) or next;
            _extract($member, $root, $file) or return;
        }
        return "$root/$name";
    }
    return;
}

# The program's script as a file, or nothing: pod2usage reads the
# program's documentation there ($0 is the packed executable). The path is
# one other processes can open too (programs hand it to perldoc or cat):
# the private directory by its name, not by this process's descriptor.
sub script {
    my @names;
    if (defined &KYX::unpacked_inc) {
        opendir my $dh, KYX::unpacked_inc() . '/script' or return;
        @names = map { "script/$_" } grep { !/\A\./ && $_ ne 'main.pl' } readdir $dh;
    } else {
        my $zip = _zip() or return;
        @names = grep { m{\Ascript/[^/]+\z} && $_ ne 'script/main.pl' } map { $_->fileName } $zip->members;
    }
    my $path = @names == 1 ? path($names[0]) : undef;
    my $temp = $ENV{KYX_TEMP};
    $path =~ s{\A/proc/self/fd/\d+(?=/)}{$temp} if defined $path && defined $temp && length $temp && -d $temp;
    return $path;
}

# The program's archive: the runtime's open copy, else read once here (its
# directory is large, and Tk asks for files often).
my $own_zip;
sub _zip {
    my $program = $ENV{KYX_PROGNAME};
    return unless defined $program && length $program;
    no warnings 'once';
    return $KYX::LibCache{$program} if $KYX::LibCache{$program};
    return $own_zip if $own_zip;
    require Archive::Zip;
    my $zip = Archive::Zip->new;
    my $old = Archive::Zip::setErrorHandler(sub { });
    my $status = $zip->read($program);
    Archive::Zip::setErrorHandler($old);
    return $own_zip = $status == Archive::Zip::AZ_OK() ? $zip : undef;
}

# "data/" in the private temporary directory, which only its owner can
# enter; nothing without one.
sub _root {
    my $temp = $ENV{KYX_TEMP};
    return unless defined $temp && length $temp && -d $temp && !-l $temp;
    my $root = "$temp/data";
    mkdir $root, 0700 unless -d $root;
    return -d $root && !-l $root ? $root : undef;
}

# Relative, "/"-separated, no "." or ".." steps, no control characters.
sub _safe {
    my ($name) = @_;
    return length $name && $name !~ m{\A/|[\x00-\x1f\\]|(?:\A|/)\.\.?(?:/|\z)};
}

sub _extract {
    my ($member, $root, $name) = @_;
    my $path = "$root/$name";
    return 1 if -f $path && !-l $path && -s _ == $member->uncompressedSize;
    my $dir = $root;
    for my $step (split m{/}, $name =~ m{\A(.*)/} ? $1 : '') {
        $dir .= "/$step";
        mkdir $dir, 0700 unless -d $dir;
        return if -l $dir || !-d $dir;
    }
    my ($content, $status) = $member->contents;
    return unless $status == 0;
    my $staging = sprintf '%s.%d.%d.tmp', $path, $$, int rand 1e9;
    sysopen my $fh, $staging, O_WRONLY | O_CREAT | O_EXCL, 0644 or return;
    binmode $fh;
    my $ok = print {$fh} $content;
    $ok = close($fh) && $ok;
    return rename($staging, $path) if $ok;
    unlink $staging;
    return;
}

1;
