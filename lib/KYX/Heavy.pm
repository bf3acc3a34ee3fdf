package KYX::Heavy;
# Native extensions out of archives: sits in front of DynaLoader so that
# auto/Module/Name.<dlext> is taken from an archive, written into the
# private temporary directory and loaded from there.
use strict;
use warnings;
no warnings 'once';
# No native extension is loaded while this module compiles: the bootstrap
# loads it before DynaLoader can find the libraries the packed file carries.
# Fcntl and File::Spec (which loads Cwd) are required where they are used.
use Config ();

our $VERSION = '1.002';

# Library archive name => file on disk (the bootstrap also enters its
# FILE-record libraries here, in both directions).
our %FullCache;
# Filled by the bootstrap; not read here.
our %ModuleCache;

my ($saved_bootstrap, $saved_dl_findfile);
# Archive name of the library being loaded; set only while a bootstrap
# runs, so a direct dl_findfile call later is not answered from the cache.
our $LookupKey;
my $dlext = $Config::Config{dlext};
my $unlink_at_exit = ($^O ne 'MSWin32' && $^O ne 'hpux') ? 1 : 0;

our $is_insensitive_fs = do {
    my $size = -s $0;
    my $lower = -s lc $0;
    my $upper = -s uc $0;
    $_ = defined $_ ? $_ : -1 for $lower, $upper;
    ($size && $lower == $upper && $lower == $size) ? 1 : 0;
};

sub _init_dynaloader {
    return if $saved_bootstrap;
    return unless eval { require DynaLoader; DynaLoader::dl_findfile(); 1 };
    $saved_bootstrap   = \&DynaLoader::bootstrap;
    $saved_dl_findfile = \&DynaLoader::dl_findfile;
    no warnings qw(redefine prototype);
    *DynaLoader::dl_expandspec = sub { return };
    *DynaLoader::bootstrap     = \&_bootstrap;
    *DynaLoader::dl_findfile   = \&_dl_findfile;
    return;
}

sub _dl_findfile {
    my @args = @_;
    if (defined $LookupKey) {
        return $FullCache{$LookupKey} if exists $FullCache{$LookupKey};
        if ($is_insensitive_fs) {
            for my $key (keys %FullCache) {
                return $FullCache{$key} if lc $key eq lc $LookupKey;
            }
        }
    }
    return $saved_dl_findfile->(@args);
}

sub _bootstrap {
    my ($module) = @_;
    return unless $module;

    my @modparts = split /::/, $module;
    my $modfname = defined &DynaLoader::mod2fname ? DynaLoader::mod2fname(\@modparts) : $modparts[-1];
    $modfname = substr($modfname, 0, 8) if $^O eq 'NetWare';
    my $file = 'auto/' . join('/', @modparts) . "/$modfname.$dlext";
    local $LookupKey = $file;

    return _call_saved_bootstrap(@_) if $FullCache{$file};

    my $found = _archive_member(\@KYX::KYX_INC, $file);
    unless ($found) {
        my $result = eval { _call_saved_bootstrap(@_) };
        return $result if !$@ && defined $result;
        $found = _archive_member(\@KYX::KYX_INC_LAST, $file);
        return _call_saved_bootstrap(@_) unless $found;
    }
    my $member = $found->{member};

    $FullCache{$file} = _dl_extract($member, $file);

    # Libraries in the same directory that this one may link against, from
    # the archive it came from.
    (my $dir = $member->fileName) =~ s{[^/]*\z}{};
    my $pattern = qr{\A/?\Q$dir\E[^/]*\.\Q$dlext\E[^/]*\z};
    for my $companion (KYX::_cached_members_matching($found->{zip}, $pattern)) {
        next if $companion->isDirectory || $companion->fileName eq $member->fileName;
        my ($name) = $companion->fileName =~ m{([^/]*)\z};
        _dl_extract($companion, $file, $name);
    }

    return _call_saved_bootstrap(@_);
}

# The lookup record (member and its archive) of the library in the list.
# The bootstrap installs these hooks before KYX.pm itself is loaded;
# until then no archive is searched.
sub _archive_member {
    my ($list, $file) = @_;
    return unless defined &KYX::_search;
    return KYX::_search($list, $file, member_only => 1);
}

sub _call_saved_bootstrap {
    no warnings 'once';
    local $DynaLoader::do_expand = 1;
    return $saved_bootstrap->(@_);
}

sub _dl_extract {
    my ($member, $file, $name) = @_;
    require File::Spec;
    require Fcntl;

    my $temp = $ENV{KYX_TEMP};
    if (defined $temp && length $temp && -e $temp && !-d _) {
        unlink $temp;
        mkdir $temp, 0700;
    }
    my $dir = (defined $temp && length $temp) ? $temp : File::Spec->tmpdir;
    # Without a private directory, predictable names in a shared one could
    # be planted by others: use a fresh unique file instead.
    my $shared = !(defined $temp && length $temp);

    if (($ENV{KYX_CLEAN} && !defined $name) || $shared) {
        require File::Temp;
        my ($fh, $path) = File::Temp::tempfile(DIR => $dir, SUFFIX => ".$dlext", UNLINK => $unlink_at_exit);
        _write_member($fh, $member);
        close $fh or die "cannot write $path: $!\n";
        chmod 0755, $path;
        return $path;
    }

    $name = $member->crc32String . ".$dlext" unless defined $name;
    $name = _flat_name($name);
    my $path = File::Spec->catfile($dir, $name);
    $path = undef if $path =~ /[\x00-\x1f]/;

    return $path if defined $path && -r $path && -e _ && (-s _ || 0) == $member->uncompressedSize;

    # Written whole under a staging name and renamed (KYX::Staging), so a
    # start beside this one never loads half a library, and a planted link
    # is never followed.
    die "cannot write a library named $name: not a file name\n" unless defined $path;
    require KYX::Staging;
    return KYX::Staging::write_file($path, sub { _write_member($_[0], $member) }, mode => 0755);
}

sub _write_member {
    my ($fh, $member) = @_;
    binmode $fh;
    my ($content, $status) = $member->contents;
    die "Cannot read '" . $member->fileName . "' from its archive\n" unless $status == 0;
    print {$fh} $content or die "$!\n";
    return 1;
}

# A file name of our own must stay one component inside its directory.
sub _flat_name {
    my ($name) = @_;
    $name =~ s{[/\\]}{_}g;
    $name = "_$name" if $name eq '' || $name eq '.' || $name eq '..';
    return $name;
}

1;
