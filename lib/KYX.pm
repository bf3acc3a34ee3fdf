package KYX;
# Zip archives as module libraries: opens and caches archives, indexes
# their members, serves modules to require/use through two @INC hooks,
# unpacks the running program's archive once per cache directory and runs
# the archive's main script.
use 5.008001;
use strict;
use warnings;
use Config ();
use File::Spec ();
use KYX::Lock ();
use KYX::Staging ();
use KYX::SetupProgname ();
use KYX::SetupTemp ();

our $VERSION = '1.002';

our (@KYX_INC, @KYX_INC_LAST, %KYX_INC);
our (@LibCache, %LibCache, %FileCache, %ArchivesExtracted);
our ($LastAccessedKYX, $LastTempFile);
our (@RepositoryObjects, @PriorityRepositoryObjects, @UpgradeRepositoryObjects);
our ($__import, $__unkyx);

my $ver      = $Config::Config{version};
my $arch     = $Config::Config{archname};
my $dlext    = $Config::Config{dlext};
my $path_sep = $Config::Config{path_sep} || ':';
my $progname = (defined $ENV{KYX_PROGNAME} && length $ENV{KYX_PROGNAME}) ? $ENV{KYX_PROGNAME} : $0;
my %unkyx_options;

my $unlink_at_exit = ($^O ne 'MSWin32' && $^O ne 'hpux') ? 1 : 0;

# Defined before File::Temp is loaded, so this runs after File::Temp has
# removed its files and the directory has a chance to be empty.
END {
    local ($!, $@);
    if ($ENV{KYX_CLEAN} && defined $ENV{KYX_TEMP} && -d $ENV{KYX_TEMP}) {
        rmdir $ENV{KYX_TEMP};
    }
}

# ---------------------------------------------------------------------
# Archive cache

# The public lookup, kept with its positional flags for outside callers;
# it records what it looked at in $LastAccessedKYX and $LastTempFile.
sub unkyx {
    my ($kyx, $file, $member_only, $allow_other_ext) = @_;
    my $found = _lookup(archive => $kyx, file => $file,
        member_only => $member_only, any_name => $allow_other_ext) or return;
    $LastAccessedKYX = $found->{zip} if $found->{zip};
    $LastTempFile = $found->{path} if defined $found->{path};
    return ($found->{key}) unless defined $file;
    my $result = $member_only ? $found->{member} : $found->{handle};
    return defined $result ? $result : ();
}

# Opens (or takes from the cache) the archive under key `archive` and,
# given `file`, finds it there. Returns nothing when the archive does not
# open; otherwise { key, zip } and, for a file found, its member or, without
# `member_only`, a read handle and the delivery path. A file of the running
# program's unpacked tree has no zip: member 0 (ask @INC), or its handle.
sub _lookup {
    my %opt = @_;
    my ($kyx, $file) = @opt{qw(archive file)};
    return unless defined $kyx;
    return if $__unkyx;
    # Whatever an archive operation loads itself (the zip reader,
    # File::Temp, LWP) must never come from an archive.
    local $__unkyx = 1;

    if (defined $file && $kyx eq $progname && !$LibCache{$kyx}) {
        my $found = _from_unpacked($file, $opt{member_only});
        return { key => $kyx, %$found } if $found;
    }
    my $zip = $LibCache{$kyx} || ($kyx eq $progname && _program_archive());
    unless ($zip) {
        $zip = _open_archive($kyx, $file, $opt{any_name}) or return;
    }
    my %found = (key => $kyx, zip => $zip);
    return \%found unless defined $file;

    my $member = _first_member($zip, "lib/$file", "arch/$file", "$arch/$file",
        "$ver/$file", "$ver/$arch/$file", $file) or return \%found;
    $found{member} = $member;
    return \%found if $opt{member_only};

    my ($fh, $is_new, $path) = _tempfile($member->crc32String . '.pm');
    $found{path} = $path;
    die 'Bad Things Happened...' unless $fh;
    if ($is_new) {
        # A member that does not inflate is never kept under its CRC name.
        unless (_extract_ok($member, $fh)) { _discard($fh); return \%found }
        _publish($fh);
        seek $fh, 0, 0;
    }
    $found{handle} = $fh;
    return \%found;
}

# The key an archive is registered under, or nothing when it does not open.
sub _open_key {
    my ($kyx) = @_;
    my $found = _lookup(archive => $kyx, any_name => 1) or return;
    return $found->{key};
}

sub _open_archive {
    my ($kyx, $file, $allow_other_ext) = @_;
    my ($path, $fh);
    if (ref $kyx) {
        return unless ref $kyx eq 'SCALAR';
        ($fh, undef, $path) = _tempfile();
        print {$fh} ${$kyx};
        _publish($fh);
        seek $fh, 0, 0;
    }
    elsif ($kyx =~ m{\A\w+://}) {
        $path = _fetch_url($kyx, $file) or return;
    }
    else {
        $path = $kyx;
        unless (($allow_other_ext || $path =~ /\.kyx\z/i) && -f $path) {
            $path .= '.kyx';
            return unless -f $path;
        }
    }
    unless ($fh) {
        open $fh, '<:raw', $path or return;
    }

    my ($zip, $status) = read_zip($fh, $path);
    return unless $status == Archive::Zip::AZ_OK();

    push @LibCache, $zip;
    $LibCache{$kyx} = $zip;
    _make_file_cache($zip);

    _unpack_shlibs($zip) unless $unkyx_options{no_shlib_unpack};
    _add_temp_to_library_paths();
    return $zip;
}

# Shared libraries that must sit in the private directory under their
# own name (shlib/<archname>/.../name.so[.N]).
sub _unpack_shlibs {
    my ($zip) = @_;
    my $dir = $ENV{KYX_TEMP};
    return unless defined $dir && length $dir;
    for my $member (_cached_members_matching($zip, qr{\Ashlib/\Q$arch\E/.*\.\Q$dlext\E(?:\..*)?\z}s)) {
        next if $member->isDirectory;
        my ($name) = $member->fileName =~ m{([^/]+)\z} or next;
        next if $name eq '..';
        my $target = File::Spec->catfile($dir, $name);
        next if -e $target;
        eval { KYX::Staging::write_file($target, sub { _extract_ok($member, $_[0]) }); 1 }
            or _debug("Cannot unpack '" . $member->fileName . "': $@");
    }
}

# The private directory goes in front of the loader's search variables,
# once, as the launcher puts it (its platform layer names the variables):
# PATH is left alone.
my @library_path_vars = $^O eq 'MSWin32' ? ('PATH') : qw(LD_LIBRARY_PATH LIBPATH LIBRARY_PATH DYLD_LIBRARY_PATH);

sub _add_temp_to_library_paths {
    my $temp = $ENV{KYX_TEMP};
    return unless defined $temp && length $temp;
    for my $var (@library_path_vars) {
        if (defined $ENV{$var} && length $ENV{$var}) {
            next if grep { $_ eq $temp } split /\Q$path_sep\E/, $ENV{$var};
            $ENV{$var} = $temp . $path_sep . $ENV{$var};
        }
        else {
            $ENV{$var} = $temp;
        }
    }
}

# Archive URLs are fetched into the user's private download directory.
# Downloaded code only runs when it matches the SHA-256 pinned in the URL's
# fragment ("...lib.kyx#sha256=<hex>").
sub _fetch_url {
    my ($url, $file) = @_;
    my ($fetch, $pin) = $url =~ /\A([^#]*)(?:#(.*))?\z/s;
    my ($want) = (defined $pin ? $pin : '') =~ /\Asha256=([0-9a-fA-F]{64})\z/;
    unless ($want) {
        warn "KYX: refusing archive URL without a '#sha256=<hex digest>' pin: $url\n";
        return;
    }
    $fetch .= 'pm=' . (defined $file ? $file : '') if $fetch =~ /[?&;]/;
    my $dir = _download_dir() or return;

    (my $local = $fetch) =~ s/([^\w.])/sprintf('%%%02X', ord $1)/ge;
    my $path = File::Spec->catfile($dir, $local);
    require LWP::Simple;
    LWP::Simple::mirror($fetch, $path);
    return unless -f $path;

    require Digest::SHA;
    my $got = eval { Digest::SHA->new(256)->addfile($path, 'b')->hexdigest } || '';
    unless ($got eq lc $want) {
        warn "KYX: archive from $fetch does not match its sha256 pin, not used\n";
        return;
    }
    return $path;
}

# KYX_CACHE when set, else "downloads" in the private top directory the
# start path uses (kyx-USER in the temporary base), never the current
# directory: a directory of ours alone, 0700, not a link, so nobody else
# can plant an archive there.
sub _download_dir {
    my $dir = $ENV{KYX_CACHE};
    unless (defined $dir && length $dir) {
        my $top = KYX::SetupTemp::user_top_dir();
        unless (defined $top) {
            warn "KYX: no private directory to download archives into (set KYX_TMPDIR to one)\n";
            return;
        }
        $dir = File::Spec->catdir($top, 'downloads');
    }
    mkdir $dir, 0700;
    return $dir if KYX::SetupTemp::is_private_dir($dir);
    warn "KYX: $dir is not a private directory (a link, not a directory, another user's, or writable by others); archive not fetched\n";
    return;
}

# ---------------------------------------------------------------------
# Finder hooks

sub find_kyx {
    my ($hook, $file) = @_;
    if (@UpgradeRepositoryObjects) {
        my $module = _module_name($file);
        $_->upgrade_module($module) for @UpgradeRepositoryObjects;
        if (exists $INC{$file}) {
            my $text = "1;\n";
            open my $fh, '<', \$text;
            return $fh;
        }
    }
    my @found = _find_kyx_internals(\@KYX_INC, $hook, $file);
    return @found if @found || !@PriorityRepositoryObjects;

    my $module = _module_name($file);
    for my $client (@PriorityRepositoryObjects) {
        next unless $client->get_module($module, 0);
        return _find_kyx_internals([ $KYX_INC[-1] ], $hook, $file);
    }
    return;
}

sub find_kyx_last {
    my ($hook, $file) = @_;
    my @found = _find_kyx_internals(\@KYX_INC_LAST, $hook, $file);
    return @found if @found || !@RepositoryObjects;

    my $module = _module_name($file);
    for my $client (@RepositoryObjects) {
        next unless $client->get_module($module, 1);
        return _find_kyx_internals([ $KYX_INC_LAST[-1] ], $hook, $file);
    }
    return;
}

sub _module_name {
    (my $module = $_[0]) =~ s/\.pm\z//;
    $module =~ s{/}{::}g;
    return $module;
}

sub _find_kyx_internals {
    my ($list, $hook, $file) = @_;
    my $found = _search($list, $file) or return;
    return $found->{handle};
}

# The first archive of the list (or, for an empty list, of @INC) that holds
# the file: its lookup record, which names the archive it came from.
sub _search {
    my ($list, $file, %opt) = @_;
    return if ref $file;
    for my $entry (@$list ? @$list : @INC) {
        my $found = _lookup(archive => $entry, file => $file, any_name => 1,
            member_only => $opt{member_only}) or next;
        next unless $opt{member_only} ? $found->{member} : $found->{handle};
        $KYX_INC{$entry}{$file} = 1;
        # Tk's autoloader derives "auto/..." names from a module's %INC
        # entry: a delivery file's name would make it reload the module
        # and the hook itself makes it give up, so Tk modules record their
        # own relative name and the autoloaded parts come from the archive.
        # A member looked up without delivery loads nothing: %INC stays.
        my $lc = lc $file;
        if (!$opt{member_only} && $lc =~ /\.pm\z/) {
            $INC{$file} = $lc =~ /\Atk/ ? $file : $found->{path};
        }
        return $found;
    }
    return;
}

# ---------------------------------------------------------------------
# Unpacking the program's archive

sub _extract_inc {
    my ($file_or_azip_handle, $force) = @_;
    my $temp = _temp_dir();
    die "KYX: no private temporary directory to unpack into\n" unless defined $temp;
    my $inc = File::Spec->catdir($temp, 'inc');

    if (!-d $inc || $force) {
        # The lock the native unpacker takes: one start unpacks, the others
        # wait and find the work done.
        my $lock = KYX::Lock->directory($temp, waiting => sub { _debug("Waiting for the lock on $temp") });
        # The lock file or directory of older starts: the directory's own
        # lock serves now.
        unlink "$inc.lock" or rmdir "$inc.lock";
        KYX::Staging::remove_leftovers($temp);
        if (!-d $inc || $force) {
            _unpack_archive(_zip_for_extraction($file_or_azip_handle), $inc, $force);
        }
        $lock->release;
        my $key = ref $file_or_azip_handle ? $file_or_azip_handle->fileName : $file_or_azip_handle;
        $ArchivesExtracted{$key} = $inc if defined $key;
    }

    my %in_inc = map { (ref $_ ? () : ($_ => 1)) } @INC;
    my @dirs = grep { -d $_ && !$in_inc{$_}++ } map { File::Spec->catdir($inc, @$_) }
        ['lib'], ['arch'], [$arch], [$ver], [$ver, $arch], [];
    unshift @INC, @dirs;
    return $inc;
}

sub _zip_for_extraction {
    my ($src) = @_;
    return $src if ref $src;
    return $LibCache{$src} if $LibCache{$src};
    open my $fh, '<:raw', $src or die "Cannot find '$src': $!";
    my ($zip, $status) = read_zip($fh, $src);
    die "Read '$src' error: $!" unless $status == Archive::Zip::AZ_OK();
    return $zip;
}

# The zip archive on $fh (called $name in what it reports), read without
# Archive::Zip's own complaints: (the archive, Archive::Zip's status).
sub read_zip {
    my ($fh, $name) = @_;
    require Archive::Zip;
    my $zip = Archive::Zip->new;
    local $SIG{__WARN__} = sub { };
    my $old_handler = Archive::Zip::setErrorHandler(sub { });
    my $status = $zip->readFromFileHandle($fh, $name);
    Archive::Zip::setErrorHandler($old_handler);
    return ($zip, $status);
}

# A fresh unpacking goes into a staging directory that is renamed to its
# final name when complete, so a start that sees "inc" sees all of it.
sub _unpack_archive {
    my ($zip, $inc, $in_place) = @_;
    _check_declared_sizes($zip, $zip->fileName // $progname);
    my $target = $in_place && -d $inc ? $inc : KYX::Staging::staging_name($inc);
    require File::Path;
    File::Path::rmtree($target) if $target ne $inc && -e $target;
    mkdir $target, 0700 or -d $target or die "Cannot create '$target': $!";
    _debug("Unpacking archive into $inc");

    for my $member ($zip->members) {
        my $name = $member->fileName;
        $name =~ s{\A/}{};
        next if $name =~ /\.\Q$dlext\E[^\/]*\z/ && $name !~ m{\Alib/auto/share/(?:dist|module)/};
        next unless _is_safe_member_name($name);
        next if $member->can('isSymbolicLink') && $member->isSymbolicLink;
        my $path = File::Spec->catfile($target, split m{/}, $name);
        if ($member->isDirectory) {
            File::Path::mkpath($path, 0, 0755) unless -d $path;
            next;
        }
        next if -e $path && !-w _;
        # One member that cannot be written (a name clashing with a
        # directory, say) does not stop the others; a full or failing
        # filesystem stops all, and a tree with members missing never
        # appears as "inc".
        eval {
            my ($vol, $dir) = File::Spec->splitpath($path);
            File::Path::mkpath($dir, 0, 0755) unless -d $dir;
            KYX::Staging::write_file($path, sub { _extract_ok($member, $_[0]) });
            1;
        } or do {
            if ($!{ENOSPC} || $!{EDQUOT} || $!{EIO} || $!{EFBIG} || $!{EROFS}) {
                my $why = "$!";
                File::Path::rmtree($target) if $target ne $inc;
                die "KYX: cannot unpack into $inc: $why\n";
            }
            _debug("Cannot unpack '$name': $@");
        };
    }

    return if $target eq $inc;
    unless (rename $target, $inc) {
        # Lost a race without the lock: the other copy is complete too.
        File::Path::rmtree($target);
        die "Cannot create '$inc': $!" unless -d $inc;
    }
}

# Relative, "/"-separated, no "..": never lands outside its directory.
sub _is_safe_member_name {
    my ($name) = @_;
    return 0 if !length $name || $name =~ m{\A/} || $name =~ /\A[A-Za-z]:/;
    return 0 if $name =~ /\\/ && $^O eq 'MSWin32';
    return 0 if grep { $_ eq '..' } split m{[/\\]}, $name;
    return 1;
}

# ---------------------------------------------------------------------
# Public helpers

sub read_file {
    my $name = $_[-1];
    _program_archive();
    for my $zip (@LibCache) {
        my $member = _cached_member_named($zip, $name) or next;
        return scalar $member->contents;
    }
    return;
}

sub kyx_handle {
    my $key = $_[-1];
    return $LibCache{$key} || ($key eq $progname ? _program_archive() : undef);
}

# A program the host runs from its unpacked archive has KYX::unpacked_inc
# (defined by its start-up code): the unpacked tree it runs from.
sub _unpacked_inc {
    return defined &KYX::unpacked_inc ? KYX::unpacked_inc() : undef;
}

# In such a program a file of its own archive that is unpacked comes from
# the unpacked tree, and the archive stays closed: a read handle on it, or,
# where a member object is asked for (a data-file lookup), the answer (0)
# that sends the caller on to @INC, which holds the unpacked tree.
sub _from_unpacked {
    my ($file, $member_only) = @_;
    my $inc = _unpacked_inc() or return;
    for my $name ("lib/$file", "arch/$file", "$arch/$file", "$ver/$file", "$ver/$arch/$file", $file) {
        my $path = "$inc/$name";
        next unless -f $path;
        return { member => 0 } if $member_only;
        open my $fh, '<:raw', $path or return;
        return { handle => $fh, path => $path };
    }
    return;
}

# Such a program's own archive is opened only when something is asked of it,
# and then comes first, as the one the bootstrap registered did.
sub _program_archive {
    return $LibCache{$progname} if $LibCache{$progname};
    return unless _unpacked_inc();
    my $zip = do { local $__unkyx = 1; _open_archive($progname, undef, 1) } or return;
    @LibCache = ($zip, grep { $_ != $zip } @LibCache);
    return $zip;
}

sub reload_libs {
    my @keys = @_ ? @_ : sort keys %LibCache;
    for my $key (@keys) {
        my $files = $KYX_INC{$key} or next;
        my $zip = delete $LibCache{$key};
        delete $FileCache{$zip} if $zip;
        for my $file (sort keys %$files) {
            delete $INC{$file};
            require $file;
        }
    }
    return;
}

# ---------------------------------------------------------------------
# Delivery files

my %pending;    # handle => its KYX::Staging file

# (handle, is_new, path).  A new file is written under a staging name and
# only appears under its final name once _publish is called (KYX::Staging).
sub _tempfile {
    my ($name) = @_;
    my $dir = _temp_dir();
    if ($ENV{KYX_CLEAN} || !defined $name || !defined $dir) {
        require File::Temp;
        my ($fh, $path) = eval {
            File::Temp::tempfile(defined $dir ? (DIR => $dir) : (TMPDIR => 1), UNLINK => $unlink_at_exit);
        };
        die "Cannot create temporary file: $!" unless $fh;
        binmode $fh;
        return ($fh, 1, $path);
    }

    my $path = File::Spec->catfile($dir, $name);
    if (-r $path) {
        open my $fh, '<:raw', $path or die "$!";
        return ($fh, 0, $path);
    }
    my $new = KYX::Staging->create($path);
    $pending{ $new->handle } = $new;
    return ($new->handle, 1, $path);
}

# Inflates the member into $fh a chunk at a time; false when it does not
# inflate, or to more or fewer bytes than it declares (no archive makes us
# write more than its directory says).
sub _extract_ok {
    my ($member, $fh) = @_;
    my $declared = $member->uncompressedSize;
    my $was = $member->desiredCompressionMethod(Archive::Zip::COMPRESSION_STORED());
    my $ok = $member->rewindData == Archive::Zip::AZ_OK();
    my $written = 0;
    while ($ok && !$member->readIsDone) {
        my ($chunk, $status) = $member->readChunk;
        $written += length $$chunk;
        $ok = ($status == Archive::Zip::AZ_OK() || $status == Archive::Zip::AZ_STREAM_END())
            && $written <= $declared && print {$fh} $$chunk;
        last if $status == Archive::Zip::AZ_STREAM_END();
    }
    $member->desiredCompressionMethod($was);
    $member->endRead;
    return $ok && $written == $declared;
}

# What the archive's directory declares must fit its data before a byte is
# written, as for the native unpacker: no deflate stream grows more than
# 1032-fold, a stored member is as long as its data, and the end record
# counts every member.
sub _check_declared_sizes {
    my ($zip, $name) = @_;
    my $damaged = sub { die "KYX: $name is damaged: $_[0]\n" };
    my @members = $zip->members;
    my $counted = $zip->numberOfCentralDirectories;
    $damaged->('the zip directory: more members than its end record counts')
        if defined $counted && $counted != 0xFFFF && $counted < @members;
    for my $member (@members) {
        next if $member->isDirectory;
        my ($method, $packed, $size) = ($member->compressionMethod, $member->compressedSize, $member->uncompressedSize);
        my $fits = $method == Archive::Zip::COMPRESSION_STORED() ? $size == $packed
                 : $method == Archive::Zip::COMPRESSION_DEFLATED() ? $size <= $packed * 1032 + 64
                 : 0;
        $damaged->('zip member "' . $member->fileName . '": its size does not fit its data') unless $fits;
    }
    return;
}

sub _discard {
    my $new = delete $pending{ $_[0] } or return;
    $new->discard;
}

sub _publish {
    my $new = delete $pending{ $_[0] } or return;
    $new->commit;
}

# The private directory: through the launcher's open handle on it when it
# handed one over (a path swapped after its check then changes nothing),
# else by its path.
sub _temp_dir {
    my $fd = $ENV{KYX_TEMP_FD};
    if (defined $fd && $fd =~ /\A[0-9]+\z/ && defined $ENV{KYX_TEMP} && -d "/proc/self/fd/$fd") {
        return "/proc/self/fd/$fd";
    }
    KYX::SetupTemp::set_kyx_temp_env() unless defined $KYX::SetupTemp::KYXTemp;
    return $KYX::SetupTemp::KYXTemp;
}

sub _debug {
    print STDERR "KYX: @_\n" if $ENV{KYX_DEBUG};
}

# ---------------------------------------------------------------------
# Member index

sub _make_file_cache {
    my ($zip) = @_;
    unless (ref $zip && eval { $zip->isa('Archive::Zip') }) {
        die '_make_file_cache needs an Archive::Zip object as argument.';
    }
    my %index;
    $index{ $_->fileName } = $_ for $zip->members;
    return $FileCache{$zip} = \%index;
}

sub _index_of { return $FileCache{ $_[0] } || _make_file_cache($_[0]) }

sub _cached_member_named {
    my ($zip, $name) = @_;
    return _index_of($zip)->{$name};
}

sub _cached_members_matching {
    my ($zip, $pattern) = @_;
    my $index = _index_of($zip);
    return map { $index->{$_} } grep { /$pattern/ } keys %$index;
}

sub _first_member {
    my ($zip, @names) = @_;
    my $index = _index_of($zip);
    for my $name (@names) {
        return $index->{$name} if $index->{$name};
    }
    return;
}

# ---------------------------------------------------------------------
# Import and running members

sub import {
    my ($class, @args) = @_;

    KYX::SetupProgname::set_progname();
    KYX::SetupTemp::set_kyx_temp_env();
    $ENV{KYX_PROGNAME} = $0 unless defined $ENV{KYX_PROGNAME} && length $ENV{KYX_PROGNAME};
    $progname = $ENV{KYX_PROGNAME};

    unshift @INC, \&find_kyx unless grep { ref $_ && $_ == \&find_kyx } @INC;
    unless (grep { ref $_ && $_ == \&find_kyx_last } @INC) {
        # Before the unpacked program's last entry, which ends the search.
        if (defined &KYX::not_packed && ref $INC[-1] && $INC[-1] == \&KYX::not_packed) {
            splice @INC, -1, 0, \&find_kyx_last;
        } else {
            push @INC, \&find_kyx_last;
        }
    }

    for my $arg (@args) {
        if (ref $arg eq 'HASH') {
            _import_hash_ref($arg);
        }
        elsif ($arg =~ /[?*{}\[\]]/) {
            require File::Glob;
            push @KYX_INC, _open_key($_) for File::Glob::bsd_glob($arg);
        }
        else {
            push @KYX_INC, _open_key($arg);
        }
    }

    return if $__import;
    local $__import = 1;
    # The program already runs from its unpacked archive.
    return if _unpacked_inc();

    require KYX::Heavy;
    KYX::Heavy::_init_dynaloader();

    return unless _lookup(archive => $progname);
    push @KYX_INC, _open_key($progname);
    _extract_inc($progname) unless $ENV{KYX_CLEAN};
    if ($LibCache{$progname} && defined $ENV{KYX_TEMP}) {
        $ArchivesExtracted{$progname} = File::Spec->catdir($ENV{KYX_TEMP}, 'inc');
    }

    my $zip = $LibCache{$progname};
    my $base = (File::Spec->splitpath($progname))[2];
    my $member = _first_member($zip, 'script/main.pl', 'main.pl',
        "script/$base", "script/$base.pl", $base, "$base.pl");
    if (!$member && defined $ARGV[0]) {
        my $name = $ARGV[0];
        $member = _first_member($zip, "script/$name", "script/$name.pl", $name, "$name.pl")
            or die qq(KYX.pm: Can't open perl script "$ARGV[0]": No such file or directory);
        shift @ARGV;
    }
    die "Usage: $0 script_file_name.\n" unless $member;
    _run_member($member);
}

sub _import_hash_ref {
    my ($opt) = @_;
    my %saved = %unkyx_options;
    %unkyx_options = %$opt;
    my @result = eval { _apply_hash_options($opt) };
    my $error = $@;
    %unkyx_options = %saved;
    die $error if $error;
    return @result;
}

sub _apply_hash_options {
    my ($opt) = @_;
    if (exists $opt->{repository} && exists $opt->{file}) {
        die "Invalid KYX loading options. Cannot have a 'repository' and 'file' option at the same time.";
    }
    if (exists $opt->{file}) {
        for my $e (qw(install upgrade)) {
            die "Invalid KYX loading options. Cannot combine 'file' and '$e' options." if $opt->{$e};
        }
    }
    elsif (!exists $opt->{repository}) {
        die "Invalid KYX loading options. Need at least one of 'file' or 'repository' options.";
    }

    if (exists $opt->{file}) {
        die 'Cannot load undefined KYX archive' unless defined $opt->{file};
        my @key = _open_key($opt->{file});
        if ($opt->{fallback}) { push @KYX_INC_LAST, @key } else { push @KYX_INC, @key }
    }
    else {
        my $client = _repository_client($opt) or return;
        $client->run_script($opt->{run}) if defined $opt->{run};
        return 1;
    }

    if (defined $opt->{run}) {
        require KYX::Heavy;
        KYX::Heavy::_init_dynaloader();
        _extract_inc($opt->{file}) unless $ENV{KYX_CLEAN};
        my $script = $opt->{run};
        my @names = ($script =~ m{\Ascript/} ? () : ("script/$script", "script/$script.pl"), $script, "$script.pl");
        my $zip = $LibCache{ $opt->{file} };
        my $member = $zip && _first_member($zip, @names);
        die "Cannot run script '$script' from KYX file '$opt->{file}'. Script couldn't be found in KYX file."
            unless $member;
        _run_member_from_kyx($member);
    }
    return;
}

sub _repository_client {
    my ($opt) = @_;
    my $repo = $opt->{repository};
    my $client;
    if (ref $repo && eval { $repo->isa('KYX::Repository::Client') }) {
        $client = $repo;
    }
    else {
        eval { require KYX::Repository::Client; KYX::Repository::Client->VERSION(0.04); 1 }
            or die "In order to use the 'use KYX { repository => 'url' };' syntax, you need to install the KYX::Repository::Client module (version 0.04 or later) from CPAN. This module does not seem to be installed as indicated by the following error message: $@";
        if ($opt->{upgrade} && !eval { KYX::Repository::Client->VERSION(0.22); 1 }) {
            die "In order to use the 'upgrade' option, you need to install the KYX::Repository::Client module (version 0.22 or later) from CPAN";
        }
        if ($opt->{dependencies} && !eval { KYX::Repository::Client->VERSION(0.23); 1 }) {
            die "In order to use the 'dependencies' option, you need to install the KYX::Repository::Client module (version 0.23 or later) from CPAN";
        }
        $client = KYX::Repository::Client->new(
            uri                 => $repo,
            auto_install        => $opt->{install},
            auto_upgrade        => $opt->{upgrade},
            static_dependencies => $opt->{dependencies},
        );
    }
    return unless $client;
    if (exists $opt->{fallback} && !$opt->{fallback}) { push @PriorityRepositoryObjects, $client }
    else                                                { push @RepositoryObjects, $client }
    push @UpgradeRepositoryObjects, $client if $opt->{upgrade};
    return $client;
}

# The run file: the member's text behind a prologue, named by its CRC in
# cache mode and then reused as it is.
sub _run_file_for {
    my ($member, $prologue) = @_;
    my ($fh, $is_new, $path) = _tempfile($member->crc32String . '.pl');
    if ($is_new) {
        my ($content, $status) = $member->contents;
        unless ($status == Archive::Zip::AZ_OK()) {
            _discard($fh);
            die "Cannot read '" . $member->fileName . "' from its archive";
        }
        print {$fh} $prologue, '#line 1 "', $member->fileName, qq("\n), $content;
        _publish($fh);
        seek $fh, 0, 0;
    }
    return ($fh, $path);
}

sub _member_prologue {
    my ($clear_stack) = @_;
    my $text = "package main; shift \@INC;\n";
    $text .= "Internals::KYX::CLEARSTACK();\n" if $clear_stack && defined &Internals::KYX::CLEARSTACK;
    return $text;
}

sub _run_member {
    my ($member, $clear_stack) = @_;
    my ($fh, $path) = _run_file_for($member, _member_prologue($clear_stack));
    _run_from_handle($fh, $path);
}

sub _run_member_from_kyx {
    my ($member, $clear_stack) = @_;
    my ($fh, $path) = _run_file_for($member, "package main;\n");
    close $fh;
    $ENV{KYX_0} = $path;
    # A relative path would make "do" search @INC instead.
    do(File::Spec->file_name_is_absolute($path) ? $path : "./$path");
    _finish_run($@);
}

# The script is compiled through a hook in front of @INC; the prologue's
# "shift @INC" removes it again.  The hook answers only the one request
# for "main", so modules the script loads at compile time search on.
sub _run_from_handle {
    my ($fh, $path) = @_;
    my $served;
    unshift @INC, sub {
        return if $served || !defined $_[1] || $_[1] ne 'main';
        $served = 1;
        return $fh;
    };
    $ENV{KYX_0} = $path;
    do 'main';
    _finish_run($@);
}

sub _finish_run {
    my ($error) = @_;
    if (defined $error && length $error) {
        exit $1 if $error =~ /\A_TK_EXIT_\((\d+)\)/;
        die $error;
    }
    exit 0;
}

1;
