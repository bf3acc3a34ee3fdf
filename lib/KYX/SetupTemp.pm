package KYX::SetupTemp;
# The private temporary directory every file of the runtime goes into,
# for interpreters the launcher did not prepare.  In a packed application
# KYX_TEMP is already set and the first step returns.
use strict;
use warnings;
use File::Spec ();
use KYX::SetupProgname ();

our $VERSION = '1.002';

our $KYXTemp;

my $is_windows = $^O eq 'MSWin32';

sub set_kyx_temp_env {
    KYX::SetupProgname::set_progname() unless defined $KYX::SetupProgname::Progname;

    if (defined $ENV{KYX_TEMP} && length $ENV{KYX_TEMP}) {
        $KYXTemp = _first_line($ENV{KYX_TEMP});
        return;
    }

    my $stmpdir = _get_kyx_user_tempdir();
    if (defined $stmpdir) {
        my $progname = $KYX::SetupProgname::Progname;
        my $mtime    = (stat $progname)[9];
        my $dir;
        if (!$ENV{KYX_CLEAN} && $mtime) {
            my $name = _digest_of_file($progname);
            $name = $mtime unless defined $name;
            $dir = File::Spec->catdir($stmpdir, "cache-$name");
        }
        else {
            $ENV{KYX_CLEAN} = 1;
            $dir = File::Spec->catdir($stmpdir, "temp-$$");
        }
        $ENV{KYX_TEMP} = $dir;
        # Private to this user: nobody else may read or plant files here.
        mkdir $dir, 0700;
    }

    $KYXTemp = _first_line($ENV{KYX_TEMP}) if defined $ENV{KYX_TEMP};
    return;
}

sub _first_line { my ($line) = $_[0] =~ /\A([^\n]*)/; return $line }

# Hex digest of the whole program file, or undef when no digester exists.
sub _digest_of_file {
    my ($file) = @_;
    my $ctx = _get_digester() or return undef;
    if (ref $ctx eq 'Digest::SHA' && ($Digest::SHA::VERSION eq '5.38' || $Digest::SHA::VERSION eq '5.39')) {
        $ctx->addfile($file, 'b');
    }
    else {
        open my $fh, '<:raw', $file or return undef;
        $ctx->addfile($fh);
    }
    return lc $ctx->hexdigest;
}

sub _get_digester {
    my $ctx = eval { require Digest::SHA; Digest::SHA->new(1) }
           || eval { require Digest::SHA1; Digest::SHA1->new }
           || eval { require Digest::MD5; Digest::MD5->new };
    return $ctx;
}

sub _get_kyx_user_tempdir {
    my $user = _find_username();
    my @candidates = map { $ENV{$_} } qw(KYX_TMPDIR TMPDIR TEMPDIR TEMP TMP);
    push @candidates, 'C:\\TEMP' if $is_windows;
    push @candidates, '/tmp', '.';
    for my $base (@candidates) {
        next unless defined $base && length $base && -d $base && -w _;
        my $dir = File::Spec->catdir($base, "kyx-$user");
        mkdir $dir, 0700;
        return $dir if _is_private_dir($dir);
    }
    return undef;
}

# The top directory may sit in a directory every user can write to, so
# it is only trusted when it is a real directory of ours that nobody else
# can write to.
sub _is_private_dir {
    my ($dir) = @_;
    my @st = lstat $dir or return 0;
    return 0 unless -d _ && !-l _;
    return 1 if $is_windows;
    return $st[4] == $> && ($st[2] & 022) == 0;
}

sub _find_username {
    my $name;
    if (defined &Win32::LoginName) {
        $name = Win32::LoginName();
    }
    elsif (!$is_windows && defined(my $pw = eval { (getpwuid $>)[0] })) {
        $name = $pw;
    }
    $name = $ENV{USERNAME} unless defined $name && length $name;
    $name = $ENV{USER}     unless defined $name && length $name;
    $name = 'SYSTEM'       unless defined $name && length $name;
    $name =~ s/[^A-Za-z0-9_]/_/g;
    return $name;
}

1;
