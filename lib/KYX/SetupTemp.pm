package KYX::SetupTemp;
# The private temporary directory every file of the runtime goes into,
# for interpreters the launcher did not prepare (stock "perl -MKYX").  In a
# packed application the launcher has worked it out and KYX_TEMP is already
# set, so the first step returns.  Otherwise the rules are the launcher's
# own, case for case (tests/native/start-rules.txt runs against both).
use strict;
use warnings;
use File::Spec ();
use KYX::Contract qw(:all);
use KYX::SetupProgname ();

our $VERSION = '1.003';

our $KYXTemp;

my $is_windows = $^O eq 'MSWin32';

sub set_kyx_temp_env {
    KYX::SetupProgname::set_progname() unless defined $KYX::SetupProgname::Progname;

    if (defined $ENV{KYX_TEMP} && length $ENV{KYX_TEMP}) {
        $KYXTemp = _first_line($ENV{KYX_TEMP});
        return;
    }

    # The launcher's overrides: a fixed directory (KYX_GLOBAL_TEMP, the only
    # base then, see user_top_dir) keeps its cache, else the
    # clean-mode setting.
    my $clean = $ENV{KYX_CLEAN};
    $clean = $ENV{KYX_GLOBAL_CLEAN} if defined $ENV{KYX_GLOBAL_CLEAN};
    $clean = undef if defined $ENV{KYX_GLOBAL_TEMP} && length $ENV{KYX_GLOBAL_TEMP};

    my $stmpdir = user_top_dir();
    if (defined $stmpdir) {
        my $progname = $KYX::SetupProgname::Progname;
        my $mtime    = (stat $progname)[9];
        my $dir;
        # Without a digester the modification time names the cache: a file
        # without one cannot name a build, so it runs in clean mode.
        if (!_clean_on($clean) && $mtime) {
            my $name = _cache_name_of($progname);
            # A name that is not the writer's digest of the whole file (one
            # given with -T) is followed by the build's own digest.
            if (defined $name && $name !~ /\A(?:[0-9a-f]{40}|[0-9a-f]{32})\z/) {
                my $build = _build_digest($progname);
                $name .= '-' . substr($build, 0, 16) if defined $build;
            }
            $name = _digest_of_file($progname) unless defined $name;
            $name = $mtime unless defined $name;
            $dir = "$stmpdir/cache-$name";
            mkdir $dir, 0700;
            is_private_dir($dir) or die "$dir is not a private directory (a link, not a directory, another user's, or writable by others)\n";
        }
        else {
            $ENV{KYX_CLEAN} = 1;
            $dir = _make_process_dir($stmpdir);
        }
        $ENV{KYX_TEMP} = $dir;
    }

    $KYXTemp = _first_line($ENV{KYX_TEMP}) if defined $ENV{KYX_TEMP};
    return;
}

sub _first_line { my ($line) = $_[0] =~ /\A([^\n]*)/; return $line }

# Set, non-empty and not beginning with "0".
sub _clean_on { my ($v) = @_; return defined $v && length $v && substr($v, 0, 1) ne '0' }

# "temp-PID", or "temp-PID-N" past directories left by earlier processes
# with the same id. It stays empty, so that the runtime's last step can
# remove it; a launcher removes it once this process is gone.
sub _make_process_dir {
    my ($top) = @_;
    my $dir = "$top/temp-$$";
    for (my $n = 1; !mkdir($dir, 0700); $n++) {
        last if !$!{EEXIST} || $n > 1000;
        $dir = "$top/temp-$$-$n";
    }
    is_private_dir($dir) or die "$dir is not a private directory (a link, not a directory, another user's, or writable by others)\n";
    return $dir;
}

# The cache name in the trailer of a packed file, checked like the
# launcher checks it; undef when the file has no trailer, or a name no
# directory can bear. A damaged trailer ends the start.
sub _cache_name_of {
    my ($file) = @_;
    open my $fh, '<:raw', $file or return undef;
    my $damaged = sub { die "$file is damaged: $_[0]\n" };
    my $size = -s $fh;
    return undef if $size < MAGIC_SIZE;
    my $tail_size = $size < TRAILER_SIZE ? $size : TRAILER_SIZE;
    seek $fh, $size - $tail_size, 0;
    read($fh, my $tail, $tail_size) == $tail_size or $damaged->(DAMAGE_END_UNREADABLE);
    return undef if substr($tail, -MAGIC_SIZE) ne MAGIC;
    $damaged->(DAMAGE_TRAILER_CUT) if $size < TRAILER_SIZE;
    my $length = unpack 'N', substr($tail, LENGTH_OFFSET, 4);
    $damaged->(DAMAGE_LENGTH_RANGE)
        if $length < CACHE_BLOCK_SIZE || $length > $size - AFTER_REGION_SIZE;
    my $field = substr $tail, 0, CACHE_NAME_FIELD;
    my $max = CACHE_NAME_MAX;
    $damaged->(DAMAGE_CACHE_BLOCK)
        unless substr($tail, CACHE_TAG_OFFSET, length CACHE_TAG) eq CACHE_TAG && $field =~ /\A([\x20-\x7e]{0,$max})\0+\z/;
    my $name = $1;
    if ($length > CACHE_BLOCK_SIZE) {
        seek $fh, $size - AFTER_REGION_SIZE - $length, 0;
        read($fh, my $first, 4) == 4 or $damaged->(DAMAGE_REGION_UNREAD);
        $damaged->(DAMAGE_REGION_MISSED)
            unless $first eq FILE_TAG || $first eq ZIP_LOCAL_TAG;
    }
    return $name =~ m{/} ? undef : $name;
}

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

# What tells one build from another without reading the whole file (the
# launcher's rule, native/lib/build_digest.cpp): SHA-1 over the file's size,
# its trailer, the headers of its FILE records, and the zip's end record and
# central directory. Undef without Digest::SHA or a trailer.
sub _build_digest {
    my ($file) = @_;
    eval { require Digest::SHA; 1 } or return undef;
    open my $fh, '<:raw', $file or return undef;
    my $size = -s $fh;
    return undef if $size < TRAILER_SIZE;
    my $have = $size < TRAILER_SIZE + 1024 ? $size : TRAILER_SIZE + 1024;
    seek $fh, $size - $have, 0;
    read($fh, my $tail, $have) == $have or return undef;
    my $trailer = substr $tail, -TRAILER_SIZE;
    return undef unless substr($trailer, MAGIC_OFFSET) eq MAGIC;
    my $sha = Digest::SHA->new(1);
    $sha->add(pack('V', $size % 2**32) . pack('V', int($size / 2**32)), $trailer);
    my $read_at = sub {
        my ($at, $n) = @_;
        seek($fh, $at, 0) or return undef;
        read($fh, my $bytes, $n) == $n or return undef;
        return $bytes;
    };
    my $at = $size - AFTER_REGION_SIZE - unpack('N', substr($trailer, LENGTH_OFFSET, 4));
    my $limit = $size - TRAILER_SIZE;
    while ($at >= 0 && $at + 12 <= $limit) {
        my $head = $read_at->($at, 8);
        last unless defined $head && substr($head, 0, 4) eq FILE_TAG;
        my $name_len = unpack 'N', substr($head, 4, 4);
        last if $at + 12 + $name_len > $limit;
        my $rest = $read_at->($at + 8, $name_len + 4);
        last unless defined $rest;
        $sha->add($head, $rest);
        $at += 12 + $name_len + unpack('N', substr($rest, -4));
    }
    for (my $i = $have - TRAILER_SIZE - 22; $i >= 0; $i--) {
        next unless substr($tail, $i, 4) eq "PK\5\6";
        my $end = substr $tail, $i, 22;
        $sha->add($end);
        my ($dir_size, $dir_at) = unpack 'V V', substr($end, 12, 8);
        if ($dir_at + $dir_size <= $size - $have + $i) {
            my $dir = $read_at->($dir_at, $dir_size);
            $sha->add($dir) if defined $dir;
        }
        last;
    }
    return $sha->hexdigest;
}

sub _get_digester {
    my $ctx = eval { require Digest::SHA; Digest::SHA->new(1) }
           || eval { require Digest::SHA1; Digest::SHA1->new }
           || eval { require Digest::MD5; Digest::MD5->new };
    return $ctx;
}

# The user's private top directory "kyx-USER" in the first usable base, or
# undef (dies with one line when the user named the only base and it fails).
sub user_top_dir {
    my $user = _find_username();
    my @names = qw(KYX_TMPDIR TMPDIR TEMPDIR TEMP TMP);
    my %value = map { $_ => $ENV{$_} } @names;
    $value{KYX_TMPDIR} = $ENV{KYX_GLOBAL_TMPDIR} if defined $ENV{KYX_GLOBAL_TMPDIR};
    my @candidates = @value{@names};
    push @candidates, 'C:\\TEMP' if $is_windows;
    # The last resort is a directory of the user's own, never the current
    # directory (another user can make every shared base unusable).
    my $home_cache = defined $ENV{HOME} && length $ENV{HOME} ? "$ENV{HOME}/.cache" : undef;
    push @candidates, '/tmp', $ENV{XDG_RUNTIME_DIR}, $home_cache;
    # A directory given in KYX_GLOBAL_TEMP is the only base: in it we make
    # and remove names of our own alone.
    @candidates = ($ENV{KYX_GLOBAL_TEMP}) if defined $ENV{KYX_GLOBAL_TEMP} && length $ENV{KYX_GLOBAL_TEMP};
    for my $base (@candidates) {
        mkdir $base, 0700 if defined $base && length $base && !-e $base
            && ($base eq ($ENV{KYX_GLOBAL_TEMP} // '') || $base eq ($home_cache // ''));
        next unless defined $base && length $base && -d $base && -w _;
        next if _mount_unusable($base);
        my $dir = "$base/kyx-$user";
        mkdir $dir, 0700;
        return $dir if is_private_dir($dir);
    }
    # The directory the user named is the only candidate: say why it fails.
    if (defined $ENV{KYX_GLOBAL_TEMP} && length $ENV{KYX_GLOBAL_TEMP}) {
        my $dir = "$ENV{KYX_GLOBAL_TEMP}/kyx-$user";
        die "$dir is not a private directory (a link, not a directory, another user's, or writable by others)\n"
            if -e $dir || -l $dir;
        die "no usable temporary directory (set KYX_TMPDIR to one): KYX_GLOBAL_TEMP $ENV{KYX_GLOBAL_TEMP}\n";
    }
    return undef;
}

# Whether the filesystem holding dir is mounted read-only or noexec (its
# programs and libraries could not be run from there).
sub _mount_unusable {
    my ($dir) = @_;
    return 0 if $is_windows;
    require Cwd;
    my $real = Cwd::realpath($dir) // return 0;
    open my $fh, '<', '/proc/self/mountinfo' or return 0;
    my ($best, $options) = ('', '');
    while (my $line = <$fh>) {
        my (undef, undef, undef, undef, $point, $opts) = split ' ', $line;
        $point =~ s/\\([0-7]{3})/chr oct $1/ge;
        next unless $real eq $point || index("$real/", $point eq '/' ? '/' : "$point/") == 0;
        ($best, $options) = ($point, $opts) if length $point >= length $best;
    }
    return scalar grep { $_ eq 'ro' || $_ eq 'noexec' } split /,/, $options;
}

# The top directory may sit in a directory every user can write to, so
# it is only trusted when it is a real directory of ours that nobody else
# can write to. A directory the user named may be reached through a link
# (with $follow true).
sub is_private_dir {
    my ($dir, $follow) = @_;
    my @st = $follow ? stat $dir : lstat $dir or return 0;
    return 0 unless -d _ && ($follow || !-l _);
    return 1 if $is_windows;
    return $st[4] == $> && ($st[2] & 022) == 0;
}

sub _find_username {
    my $login;
    if (defined &Win32::LoginName) {
        $login = Win32::LoginName();
    }
    elsif (!$is_windows) {
        $login = eval { (getpwuid $>)[0] };
    }
    return _user_name_from($login, $ENV{USER}, $ENV{USERNAME});
}

# The login name when there is one, else USER, else USERNAME (a variable
# that is set counts even when empty), else "SYSTEM"; every byte other than
# a letter or digit becomes "_".
sub _user_name_from {
    my ($login, $user, $username) = @_;
    my $name = defined $login && length $login ? $login
             : defined $user                   ? $user
             : defined $username               ? $username
             :                                   'SYSTEM';
    utf8::encode($name) if utf8::is_utf8($name);
    $name =~ s/[^A-Za-z0-9]/_/g;
    return $name;
}

1;
