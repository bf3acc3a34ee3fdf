#!/usr/bin/perl
    eval 'exec perl -x -S "$0" ${1+"$@"}'
        if 0; # re-run with perl when a shell started this file
#
# kyx.pl - bootstrap of a packed executable.
#
# Carried as text inside the interpreter host, this script turns a packed
# executable into a running program: it settles the launch environment, the
# program path and the private temporary directory, makes the modules carried
# in FILE records loadable, opens the zip archive, extracts its shared
# libraries and hands over to KYX.pm, which runs the archive's main script.
# Started as a plain loader (no zip archive) or with "--kyx-options" it reads
# options and can write new packed executables (-O, through KYX::Writer,
# which it loads only then).
#
# The script loads no module at compile time: everything it needs is loaded
# while its BEGIN block runs, from the FILE records when the file carries
# them. All the work happens inside that BEGIN block; errors are trapped there
# and raised again once compilation is over, so the user sees the program's
# own message and exit status. It also runs unchanged under a stock perl.

package __kyx_pl;

# The run's own settings, read by most parts and by the loader hook: the
# private directory (path and the handle's path), the packed file, and the
# log (quiet, or where to). What one stage hands to the next is passed.
my ($kyx_temp, $kyx_dir, $progname, $quiet, $logfh);
# What the start hands on to the lines at the end of this file, which run
# once compilation is over, and to the END block: the error that ended it
# (error), whether that was during the start proper (failed: the file's or
# the cache's fault, status 2), and whether the program went to an
# interpreter of its own (handed_over). A BEGIN block returns nothing, and
# an error raised inside one reaches the user wrapped in perl's own lines,
# hence this one hash. It is declared without a value, so running this line
# keeps what BEGIN put there.
my %start;

# Settings slot: the writer may fill it with "KYX_CLEAN=value" (same length).
sub SETTINGS_SLOT () { "__ENV_KYX_CLEAN__               " }

# MAGIC, TRAILER_SIZE, FILE_TAG and the rest of the packed-file contract are
# constants of this package, put in front of this script by the build
# (native/contract/gen-contract --bootstrap).

# Clean mode: remove the private temporary directory at interpreter exit.
# KYX::Cleanup is loaded only here. The runs that end in this interpreter
# have loaded every module record by then; should it still not load (a
# start that failed first), the launcher or the host removes the directory.
END {
    __kyx_pl::_clean_up($start{loader}) if $ENV{KYX_CLEAN} && !$start{handed_over};
}
sub _clean_up {
    my ($loader) = @_;
    return unless defined $kyx_temp;
    local @INC = (_hooks($loader), @INC);
    eval { require KYX::Cleanup; 1 } or return;
    KYX::Cleanup::remove_private_dir($kyx_temp, log => \&outs);
}

# ---------------------------------------------------------------------------
# Start-up: environment, arguments, program path, private temporary directory

# The modules the build carries in front of this script, as text, for the
# start to use before it can load one from the packed file; each is compiled
# the first time it is needed. A module already loaded is used as it is.
our %carried;
sub _carried {
    my ($file) = @_;
    return 1 if $INC{$file};
    my $code = $carried{$file};
    die "kyx.pl: $file is not carried\n" unless defined $code;
    $INC{$file} = "/loader/bootstrap/$file";
    eval qq{#line 1 "$file"\n$code; 1} or die $@;
    return 1;
}

# The start as the host planned it from a launcher's hand-over: the mode
# (first_start or options), the program file, $0, the arguments and the
# private directory. Undef under a stock perl or without a launcher's
# hand-over: then the rules below settle the start, the one copy of them
# in Perl (KYX::SetupProgname for the program's path).
sub _plan { return defined &Internals::KYX::PLAN ? Internals::KYX::PLAN() : undef }

sub _take_plan {
    my ($plan) = @_;
    $progname = $plan->{program};
    $0 = $plan->{name};
    @ARGV = @{ $plan->{args} };
    $ENV{KYX_INITIALIZED} = 2;
    _drop_handed_args();
}

sub _kyx_init_env {
    if (($ENV{KYX_INITIALIZED} || 0) =~ /\A\s*1(?:\.0*)?\s*\z/) {
        $ENV{KYX_INITIALIZED} = 2;
        # Without the launcher's handle, only a directory of our own naming
        # is taken as handed over: a KYX_TEMP set by hand (/etc, say) is
        # chosen again by the start-up rules, never written into.
        delete $ENV{KYX_TEMP}
            if defined $ENV{KYX_TEMP} && !defined $ENV{KYX_TEMP_FD}
            && $ENV{KYX_TEMP} !~ m{(?:\A|[/\\])kyx-[^/\\]+[/\\](?:cache|temp)-[^/\\]+\z};
        return;
    }
    $ENV{KYX_INITIALIZED} = 2;
    delete @ENV{qw(KYX_SPAWNED KYX_TEMP KYX_CLEAN KYX_DEBUG KYX_CACHE
                   KYX_PROGNAME KYX_ARGC KYX_ARGV_0)};
    # A fixed directory (KYX_GLOBAL_TEMP) is the start-up rules' to check
    # and hand on, like any other choice of directory.
    for my $word (qw(TMPDIR CLEAN DEBUG)) {
        $ENV{"KYX_$word"} = $ENV{"KYX_GLOBAL_$word"} if exists $ENV{"KYX_GLOBAL_$word"};
    }
    if ($ENV{KYX_GLOBAL_TEMP}) {
        delete $ENV{KYX_CLEAN};
    } elsif (!exists $ENV{KYX_GLOBAL_CLEAN}) {
        my $slot = substr(SETTINGS_SLOT, 17);
        $ENV{KYX_CLEAN} = $1 if $slot =~ /\AKYX_CLEAN=(\S+)/;
    }
}

# The launcher's exact arguments; read once and removed, so no child
# process inherits them.
sub _args_from_env {
    if ($ENV{KYX_ARGV_0}) {
        # The count as the launcher writes it; the list ends at the first
        # missing argument whatever it says.
        my $argc = ($ENV{KYX_ARGC} // '') =~ /\A([0-9]{1,18})\z/ ? $1 : 0;
        @ARGV = ();
        for my $i (1 .. $argc - 1) {
            last unless exists $ENV{"KYX_ARGV_$i"};
            push @ARGV, $ENV{"KYX_ARGV_$i"};
        }
        $0 = $ENV{KYX_ARGV_0};
    }
    _drop_handed_args();
}

# No child process inherits the launcher's arguments.
sub _drop_handed_args {
    delete $ENV{$_} for grep { /\AKYX_ARGV_/ } keys %ENV;
    delete $ENV{KYX_ARGC};
}

sub _first_line {
    my ($text) = @_;
    return $text =~ /\A([^\n]*)/ ? $1 : $text;
}

# The private directory the launcher (or the host, started on its own) chose
# by the start-up rules and handed over in KYX_TEMP.
sub _set_kyx_temp {
    $kyx_temp = _first_line($ENV{KYX_TEMP}) if defined $ENV{KYX_TEMP} && length $ENV{KYX_TEMP};
}

# The launcher hands over an open handle on the private directory it
# checked: everything written or loaded goes through it, so a path swapped
# after that check cannot redirect a write or a load.
sub _set_kyx_dir {
    $kyx_dir = $kyx_temp;
    my $fd = $ENV{KYX_TEMP_FD};
    return unless defined $fd && $fd =~ /\A[0-9]+\z/ && defined $kyx_temp;
    my $path = "/proc/self/fd/$fd";
    $kyx_dir = $path if -d $path;
}

sub outs {
    return if $quiet;
    my $line = join(' ', @_) . "\n";
    if ($logfh) { print {$logfh} $line } else { print STDOUT $line }
}

# Runs a stage of the start and keeps the error that ends it for the end of
# this file. Until the stage says otherwise the start proper is running.
sub _run_stage {
    my ($start, $stage) = @_;
    $start->{starting} = 1;
    return if eval { $stage->($start); 1 };
    $start->{error}  = defined $@ && length $@ ? $@ : "kyx.pl: unknown error\n";
    $start->{failed} = $start->{starting};
}

# The steps every start shares: environment, arguments, program path and
# private directory.
sub _settle_launch {
    my $plan = _plan();
    if ($plan) {
        _take_plan($plan);
    } else {
        _kyx_init_env();
        _args_from_env();
    }
    $quiet = !$ENV{KYX_DEBUG};
    unless ($plan) {
        # The program-path rule is KYX::SetupProgname's.
        _carried('KYX/SetupProgname.pm');
        $progname = KYX::SetupProgname::set_progname();
    }
    if (defined $ENV{KYX_TEMP} && length $ENV{KYX_TEMP}) {
        _set_kyx_temp();
        _set_kyx_dir();
    }
}

# They run while perl compiles this file, before the rest of it is compiled,
# so a block runs only what is defined above it. (A warm start under the
# launcher never gets here: the host runs the program its cache holds
# unpacked without this script.)
BEGIN {
    Internals::KYX::BOOT() if defined &Internals::KYX::BOOT;
    _run_stage(\%start, \&_settle_launch);
}

# ---------------------------------------------------------------------------
# The private directory without a launcher, and writing copies into it.

# Under a stock perl nothing was handed over: the runtime's own copy of the
# start-up rules (KYX::SetupTemp, the launcher's twin) chooses the directory
# once it is needed, its modules served from the FILE records or this
# perl's library. Undef when that copy cannot be loaded.
sub _private_dir {
    my ($loader) = @_;
    return $kyx_dir if defined $kyx_dir;
    die "kyx.pl: no usable temporary directory (set KYX_TMPDIR to one)\n" if defined &Internals::KYX::BOOT;
    return if $loader->{choosing};
    local $loader->{choosing} = 1;
    local @INC = ($loader->{hook}, @INC);
    eval { require KYX::SetupTemp; 1 } or return;
    KYX::SetupTemp::set_kyx_temp_env();
    $kyx_temp = $kyx_dir = $KYX::SetupTemp::KYXTemp;
    return $kyx_dir;
}

# Path of the temporary copy named CRC + EXT, holding CONTENT: written
# whole under a staged name and renamed into place (KYX::Staging), so a
# link planted in the directory is never written through and a concurrent
# reader never sees half a copy. Cache mode reuses a copy that holds
# exactly CONTENT: a name that a damaged record claims never makes a wrong
# copy trusted.
sub _tempfile {
    my ($loader, $ext, $crc, $content, $mode) = @_;
    my $dir = _private_dir($loader);
    die "kyx.pl: no private temporary directory to write to\n" unless defined $dir;
    my $path = "$dir/$crc$ext";
    if ($ENV{KYX_CLEAN}) {
        unlink $path;
    } elsif (-r $path && _holds($path, $content)) {
        return $path;
    }
    return KYX::Staging::write_file($path, $content, mode => $mode);
}

sub _holds {
    my ($path, $content) = @_;
    return 0 unless (-s $path || 0) == length $content;
    open my $fh, '<', $path or return 0;
    binmode $fh;
    local $/;
    my $text = <$fh>;
    return defined $text && $text eq $content;
}

# ---------------------------------------------------------------------------
# FILE records and the loader hook

# The loader's state, made by _load_file_records and captured by its hook:
#   modules    name => module record not yet served
#   carried    [record, ext] of the other records, written once their CRC
#              can be checked
#   unchecked  module records served before zlib was loaded
#   file_size  of the packed file: bounds every read
#   choosing   set while the private directory is being chosen
#   hook       the @INC hook that serves the module records
sub _new_loader {
    my $loader = { modules => {}, carried => [], unchecked => [], choosing => 0 };
    # The hook holds the state it serves from; both last as long as the
    # interpreter.
    $loader->{hook} = sub { _serve_module($loader, @_) };
    return $loader;
}

# The loader's hook, when there is a loader yet.
sub _hooks { return $_[0] ? ($_[0]{hook}) : () }

# The damage CODE of the contract table (naming SUBJECT), told in its words
# and as the launcher tells a damage it finds.
sub _damaged {
    my ($code, $subject) = @_;
    die "$0: $progname is damaged: " . damage_text($code, $subject) . ".\n";
}

# The next LEN bytes of a FILE record, which must end before the trailer.
sub _read_exact {
    my ($loader, $len) = @_;
    my $buf = '';
    return '' unless $len;
    _damaged('RECORD_CUT') if tell(_FH) + $len > $loader->{file_size} - TRAILER_SIZE || read(_FH, $buf, $len) != $len;
    return $buf;
}

# CRC-32 of a record's content: zlib's once it is loaded, else a table of
# our own for the few records that come before it (made once per loader).
sub _crc32 {
    my ($loader, $data) = @_;
    return Compress::Raw::Zlib::crc32($data) if defined &Compress::Raw::Zlib::crc32;
    my $table = $loader->{crc_table} ||= [ map {
        my $c = $_;
        $c = $c & 1 ? 0xEDB88320 ^ ($c >> 1) : $c >> 1 for 1 .. 8;
        $c
    } 0 .. 255 ];
    my $crc = 0xFFFFFFFF;
    $crc = $table->[($crc ^ $_) & 0xFF] ^ ($crc >> 8) for unpack 'C*', $data;
    return $crc ^ 0xFFFFFFFF;
}

# A module served before zlib is loaded is checked once it is (our table
# is slow), or at once when loading fails; a library is always checked
# before it is written or loaded.
sub _check_record {
    my ($loader, $record, $now) = @_;
    return if $record->{checked} || !defined $record->{crc};
    if (!$now && !defined &Compress::Raw::Zlib::crc32) {
        push @{ $loader->{unchecked} }, $record unless $record->{queued}++;
        return;
    }
    _damaged(RECORD_CRC => $record->{name})
        unless sprintf('%08x', _crc32($loader, $record->{buf})) eq $record->{crc};
    $record->{checked} = 1;
}

sub _check_queued {
    my ($loader) = @_;
    _check_record($loader, $_, 1) for splice @{ $loader->{unchecked} };
}

# Reads the FILE records of the packed file, makes the modules loadable and
# writes the other records; returns where the records begin and where the
# zip archive begins (undef without one, as in the plain loader), or
# nothing when the file is not a packed one (only under a stock perl). The
# loader it makes goes into START (its hook serves every later require of a
# carried module) whether or not the file carries records.
sub _load_file_records {
    my ($start) = @_;
    my $loader = $start->{loader} = _new_loader();
    local $SIG{__WARN__} = sub { };
    # Inside the host the file is always a packed one (the plain loader is
    # one too): without its trailer it is a damaged or truncated copy.
    my $in_host = defined &Internals::KYX::BOOT;
    unless (open(_FH, '<', $progname)) {
        die "kyx.pl: cannot read $progname: $!\n" if $in_host;
        return;
    }
    binmode _FH;

    my ($end, $tag) = ('', '');
    unless (seek(_FH, -AFTER_REGION_SIZE, 2) && read(_FH, $end, AFTER_REGION_SIZE) == AFTER_REGION_SIZE
            && substr($end, -MAGIC_SIZE) eq MAGIC) {
        _damaged('NO_TRAILER') if $in_host;
        return;
    }
    # Every copy is written by KYX::Staging, the carried one: compiled
    # before a record is served, none of its own is ever loaded.
    _carried('KYX/Staging.pm');
    my $length = unpack 'N', $end;
    # A length field that does not lead to a FILE record, a zip archive or
    # the cache-name block means a damaged file: say so instead of going on
    # without the modules it should carry.
    my $file_size = $loader->{file_size} = -s _FH;
    _damaged('LENGTH_RANGE')
        if $length < CACHE_BLOCK_SIZE || $length + AFTER_REGION_SIZE > $file_size
        || !seek(_FH, -AFTER_REGION_SIZE - $length, 2);
    my $data_pos = tell _FH;
    read(_FH, $tag, length FILE_TAG);
    _damaged('REGION_MISSED')
        unless $tag eq FILE_TAG || $tag eq ZIP_LOCAL_TAG || $length == CACHE_BLOCK_SIZE;

    while ($tag eq FILE_TAG) {
        my $fullname = _read_exact($loader, unpack('N', _read_exact($loader, 4)));
        outs(qq{Unpacking file "$fullname"...});
        my ($crc, $path) = $fullname =~ m{\A([0-9a-f]{8})/(.*)\z}s ? ($1, $2) : (undef, $fullname);
        my ($basename, $ext) = _split_name($fullname);
        my $content = _read_exact($loader, unpack('N', _read_exact($loader, 4)));
        my $record = { buf => $content, crc => $crc, name => $path };

        if (defined $ext && $ext !~ /\.(?:pm|pl|ix|al)\z/i) {
            push @{ $loader->{carried} }, [$record, $ext];
        } elsif ($path =~ m{\A/?shlib/} && defined $ENV{KYX_TEMP}) {
            _check_record($loader, $record, 1);
            _write_shlib($path, $basename, $ext, $content);
        } else {
            $loader->{modules}{$path} = $record;
            $KYX::Heavy::ModuleCache{$path} = $record;
        }
        # The last record is followed by the zip or by the cache-name block.
        _damaged('RECORD_CUT') unless read(_FH, $tag, length FILE_TAG) == length FILE_TAG;
    }
    # Only the plain loader ends its records at the cache-name block; any
    # other ending is a damaged archive, never a loader waiting for a script.
    my $zip_pos;
    if ($tag eq ZIP_LOCAL_TAG) {
        $zip_pos = tell(_FH) - length $tag;
    } elsif (tell(_FH) - length $tag != $file_size - TRAILER_SIZE) {
        _damaged('NO_ZIP');
    }

    # A packed program loads only what it carries; the plain loader and the
    # option mode pack from this machine's library.
    @INC = () if defined $zip_pos && !_option_mode();

    # zlib's own library comes first, checked by our table; every other
    # carried file is checked by zlib.
    my $carried = $loader->{carried};
    my @zlib = grep { $_->[0]{name} =~ m{(?:\A|/)auto/Compress/Raw/Zlib/} } @$carried;
    _carry_file($loader, @$_) for @zlib;
    local @INC = ($loader->{hook}, @INC);
    eval {
        require XSLoader;
        require KYX::Heavy;
        KYX::Heavy::_init_dynaloader();
        eval { require Compress::Raw::Zlib; 1 } if @zlib;
        _check_queued($loader);
        _carry_file($loader, @$_) for grep { !$_->[0]{written} } @$carried;
        1;
    } or do {
        # A damaged record is the cause to name, not what perl made of it.
        my $error = $@;
        _check_queued($loader);
        die $error;
    };
    return ($data_pos, $zip_pos);
}

# The rest of the loader's own modules, for the option mode and the run
# through the archive runtime: every module record is loaded.
sub _load_bootstrap_helpers {
    my ($loader) = @_;
    my $modules = $loader->{modules};
    {
        local @INC = ($loader->{hook}, @INC);
        require Carp::Heavy;
        require Exporter::Heavy;
        require IO::File;

        while (%$modules) {
            my ($name) = sort keys %$modules;
            if (!exists $INC{$name} && $name !~ /BSDPAN/) {
                if ($name =~ /\.pmc?\z/i) {
                    require $name;
                } elsif ($name !~ /sitecustomize\.pl\z/) {
                    do $name;
                }
            }
            delete $modules->{$name};
        }
    }
}

# Base name and extension of a record name: from the last dot of the last
# path component, else from the last dot anywhere.
sub _split_name {
    my ($name) = @_;
    return ($1, $2) if $name =~ m{([^/]*)(\.[^./]*)\z};
    return ($1, $2) if $name =~ m{([^/]*)(\.[^.]*)\z};
    return;
}

sub _carry_file {
    my ($loader, $record, $ext) = @_;
    my ($path, $crc) = @$record{qw(name crc)};
    _check_record($loader, $record);
    $record->{written} = 1;
    my $id = defined $crc ? $crc : _no_crc_id($path);
    my $file = _tempfile($loader, $ext, $id, $record->{buf}, 0755);
    $KYX::Heavy::FullCache{$path} = $file;
    $KYX::Heavy::FullCache{$file} = $path;
}

# Records written without a CRC prefix get a name made from their path, so
# two such records never share a copy.
sub _no_crc_id {
    my ($path) = @_;
    (my $id = $path) =~ s/[^\w.-]/_/g;
    return "nocrc-$id";
}

# A shared library goes beside the host, among the launcher's own files: one
# named like any of them (the host bears the program's name; any interpreter
# library's name counts, whatever this one's is) is refused, never written
# over it.
sub _refuse_launcher_name {
    my ($member, $file) = @_;
    (my $host = $progname) =~ s{\A.*[/\\]}{}s;
    _damaged(MEMBER_OWNED => $member)
        if launcher_owns($file, $host, '') || $file =~ /\A(?:libperl\.so|perl5\d+\.dll\z)/i;
}

sub _write_shlib {
    my ($member, $basename, $ext, $content) = @_;
    my $name = $basename . (defined $ext ? $ext : '');
    die "kyx.pl: unsafe shared library name '$name'\n" if $name eq '' || $name =~ /\A\.\.?\z/;
    _refuse_launcher_name($member, $name);
    my $filename = "$ENV{KYX_TEMP}/$name";
    unlink $filename;
    KYX::Staging::write_file($filename, $content, mode => 0755);
    outs("SHLIB: $filename\n");
}

# The loader's @INC hook: serves a module record once, by its name or by
# the end of its name.
sub _serve_module {
    my ($loader, $hook, $name) = @_;
    return if ref $name || !length $name;

    my $modules = $loader->{modules};
    my $record = delete $modules->{$name};
    unless ($record) {
        my ($other) = grep { substr($_, -length $name) eq $name } sort keys %$modules;
        $record = delete $modules->{$other} if defined $other;
    }
    return unless $record;
    _check_record($loader, $record);

    # Named by its content, not by where it sits in memory: the writer packs
    # records in the order of these names, and two packs of the same
    # program must be the same bytes.
    my $id = defined $record->{crc} ? $record->{crc} : _no_crc_id($record->{name});
    $INC{$name} = "/loader/$id/$name";

    # In clean mode, and while the private directory is being chosen, a
    # module is served from an anonymous file that goes when it is closed.
    if ($ENV{KYX_CLEAN} || $loader->{choosing}) {
        open my $fh, '+>', undef or die "$!\n";
        binmode $fh;
        print {$fh} $record->{buf};
        seek $fh, 0, 0;
        return $fh;
    }
    my $path = _tempfile($loader, '.pm', $id, $record->{buf}, 0600);
    open my $in, '<', $path or die "$path: $!\n";
    binmode $in;
    return $in;
}

# ---------------------------------------------------------------------------
# The program's own interpreter. Once the archive is unpacked into "inc",
# whole and of this very file, the host runs the unpacked script as the main
# program of a fresh interpreter, as "perl script" would: nothing of this
# start stays loaded, and the zip is not read again. The host reads the
# marker and writes the program's start-up code (Internals::KYX::MAIN).

# The option mode stays in this interpreter.
sub _can_hand_over {
    return defined &Internals::KYX::MAIN && defined $kyx_dir && !_option_mode();
}

# First start: the host unpacks the archive natively, before any FILE record
# is read, then hands over. Starts that share the directory take turns
# through its lock (it dies with its holder). A file without a zip, or a
# program with a runner of its own, runs the old way.
sub _unpack_and_start {
    my ($start) = @_;
    return 0 unless _can_hand_over() && defined &Internals::KYX::UNPACK;
    return 0 unless defined Internals::KYX::IDENTITY($progname);
    my $main = { program => $progname, directory => $kyx_dir, name => $0, args => [@ARGV] };
    my $planned = Internals::KYX::MAIN($main);
    unless (defined $planned) {
        # Windows opens no directory as a file: there starts take turns
        # through the lock file the native stages use for a directory.
        my @lock = $^O eq 'MSWin32' ? ('>>', "$kyx_dir/.kyx-lock") : ('<', $kyx_dir);
        open my $lock, $lock[0], $lock[1] or die "kyx.pl: cannot open $kyx_temp: $!\n";
        flock $lock, 2 or die "kyx.pl: cannot lock $kyx_temp: $!\n";    # exclusive
        # Another start may have finished while we waited.
        $planned = Internals::KYX::MAIN($main);
        unless (defined $planned) {
            _unpack();
            $planned = Internals::KYX::MAIN($main);
            die "kyx.pl: $progname: what was unpacked into $kyx_temp/inc does not read back\n"
                unless defined $planned;
        }
    }
    return 0 unless $planned;
    delete $ENV{KYX_APP_REUSE};
    $start->{handed_over} = 1;
    return 1;
}

sub _unpack {
    outs(qq{Unpacking archive into "$kyx_temp/inc"});
    my @lines = eval { Internals::KYX::UNPACK($progname, $kyx_dir, $kyx_temp) };
    if (my $error = $@) {
        _damaged(@$error) if ref $error eq 'ARRAY';    # [code, subject]
        die "kyx.pl: $progname: $error";
    }
    outs($_) for @lines;
}

# ---------------------------------------------------------------------------
# The zip archive of a packed application

sub _fix_progname {
    my $delim = $^O eq 'MSWin32' ? '\\' : '/';
    unless (defined $progname && length $progname) {
        $progname = $ENV{KYX_PROGNAME};
        $0 = $progname;
    }
    $progname = ".$delim$progname" if index($progname, $delim) < 0;
    my $cwd;
    if (defined &Cwd::getcwd)        { $cwd = Cwd::getcwd() }
    elsif (defined &Win32::GetCwd)   { $cwd = Win32::GetCwd() }
    else                             { $cwd = `pwd` }
    $cwd =~ s/\n\z// if defined $cwd;
    $progname = "$cwd$delim$progname" if $progname =~ /\A\.\.?\Q$delim\E/;
    $ENV{KYX_PROGNAME} = $progname;
}

sub _open_archive {
    _fix_progname();
    require KYX;
    KYX::Heavy::_init_dynaloader();
    require File::Find;
    require Archive::Zip;

    my $fh = IO::File->new;
    $fh->fdopen(fileno(_FH), 'r') or die "$!: $@";
    binmode $fh;
    my ($zip, $status) = KYX::read_zip($fh, $progname);
    die "$!: $@" unless $status == Archive::Zip::AZ_OK();
    push @KYX::LibCache, $zip;
    $KYX::LibCache{$progname} = $zip;

    $quiet = !$ENV{KYX_DEBUG};
    outs(qq{\$ENV{KYX_TEMP} = "} . (defined $ENV{KYX_TEMP} ? $ENV{KYX_TEMP} : '') . '"');
    _extract_shlibs($zip) if defined $ENV{KYX_TEMP};
}

sub _extract_shlibs {
    my ($zip) = @_;
    require Config;
    require File::Spec;
    my ($ver, $arch) = @Config::Config{qw(version archname)};
    for my $member ($zip->members) {
        next if $member->isDirectory;
        my $name = $member->fileName;
        next unless $name =~ m{\A/?shlib/(?:$ver/)?(?:$arch/)?([^/]+)\z};
        my $file = $1;
        next if $file eq '.' || $file eq '..';
        _refuse_launcher_name($name, $file);
        my $dest = File::Spec->catfile($ENV{KYX_TEMP}, $file);
        if (-f $dest && -s _ == $member->uncompressedSize) {
            outs(qq{Skipping "$name" since it already exists at "$dest"});
            next;
        }
        outs(qq{Extracting "$name" to "$dest"});
        unlink $dest;
        $member->extractToFileNamed($dest);
        chmod 0555, $dest if $^O eq 'hpux';
    }
}

# The plain loader runs the program its arguments name; returns the loader's
# own path. DATA_POS: where its records begin, undef when it has none.
sub _program_from_args {
    my ($data_pos) = @_;
    my $loader_path = $progname;
    # Inside the host a file without its trailer is a damaged packed file,
    # not a loader waiting for a script.
    die "kyx.pl: $progname has no archive: not a packed executable, or a truncated one\n"
        if !defined $data_pos && defined &Internals::KYX::BOOT && !@ARGV;
    my $usage = "Usage: $0 [ -Alib.kyx ] [ -Idir ] [ -Mmodule ] [ src.kyx ] [ program.pl ]\n"
              . "       $0 [ -B|-b ] [-Ooutfile] src.kyx\n";
    die $usage unless @ARGV;
    if ($ARGV[0] =~ /\A(?:-h|--help)\z/) {
        print $usage, "Runs program.pl with the modules this loader carries, or writes src.kyx\n",
              "as a packed file with -O (-B: with the modules it needs as records, -b: all\n",
              "but perl's core ones). kyxc packs a script; see 'man kyxc'.\n";
        exit 0;
    }
    $progname = shift @ARGV;
    $0 = $progname;
    $ENV{KYX_PROGNAME} = $progname;
    return $loader_path;
}

# ---------------------------------------------------------------------------
# Option mode

# A packed program reads options of its own only after "--kyx-options";
# every other argument is the program's. The host has decided it for a
# planned start.
sub _option_mode {
    my $plan = _plan();
    return $plan->{mode} eq 'options' if $plan;
    return @ARGV && $ARGV[0] eq '--kyx-options';
}

# The options themselves are read by KYX::LoaderOptions, loaded from the
# FILE records. Under a stock perl it may sit in a directory that only one
# of the loader's own -I options names, which that module has yet to read:
# those directories come first, as they will once it has read them.
# Returns what was read (KYX::LoaderOptions::read_options).
sub _options {
    my ($loader) = @_;
    my @named;
    for (@ARGV) { last unless /\A-/; push @named, $1 if /\A-I(.+)\z/s }
    { local @INC = ($loader->{hook}, @named, @INC); require KYX::LoaderOptions; }
    my $opt = KYX::LoaderOptions::read_options(\@ARGV);
    $quiet = 1 if $opt->{quiet};
    $logfh = $opt->{log} if $opt->{log};
    if (my $command = $opt->{dist}) {
        delete $ENV{KYX_TEMP};
        init_inc();
        require KYX::Dist;
        my $code = \&{"KYX::Dist::$command"};
        if (@ARGV) { $code->($_) for @ARGV }
        else       { $code->() }
        exit 0;
    }
    return $opt;
}

sub init_inc {
    require Config;
    push @INC, grep { defined } @Config::Config{qw(archlibexp privlibexp sitearchexp
                                                   sitelibexp vendorarchexp vendorlibexp)};
}

# ---------------------------------------------------------------------------
# Writing a packed executable (-O): KYX::Writer, loaded only for it.

# OPT: the options read; DATA_POS: where this loader's records begin.
sub _write_packed {
    my ($opt, $data_pos) = @_;
    require KYX::Writer;
    if ($opt->{bundle}) {
        require KYX::Heavy;
        KYX::Heavy::_init_dynaloader();
        init_inc();
    }
    KYX::Writer::write_packed(
        output      => $opt->{out},
        source      => @ARGV ? shift @ARGV : undef,
        loader      => \*_FH,
        loader_size => $data_pos,
        bundle      => $opt->{bundle},
        cache_name  => $opt->{cache_name},
        log         => \&outs,
    );
}

# ---------------------------------------------------------------------------
# Final stage: hand over to KYX.pm, or run the program file

# DATA_POS: where the file's records begin (undef: it has none);
# LOADER_PATH: the plain loader's own path when it runs a program file;
# KYX_ARGS: the archives the options name, for KYX.pm.
sub _run_main {
    my ($data_pos, $loader_path, $kyx_args) = @_;
    package main;
    eval { require KYX; 1 } or die defined $data_pos ? $@
        : "kyx.pl: " . (defined $loader_path ? $loader_path : $progname)
          . " carries no modules (not a packed executable, or a damaged one): $@";
    unshift @INC, \&KYX::find_kyx;
    KYX->import(@$kyx_args);
    die qq{kyx.pl: Can't open perl script "$progname": No such file or directory\n}
        unless -e $progname;
    # A relative name is made explicit, so "do" does not search @INC.
    my $explicit = $^O eq 'MSWin32' ? qr{\A(?:[A-Za-z]:|[/\\]|\.\.?[/\\])} : qr{\A(?:/|\.\.?/)};
    my $file = $progname =~ $explicit ? $progname : "./$progname";
    $@ = '';
    do $file;
    if (my $error = $@) {
        CORE::exit($1) if $error =~ /\A_TK_EXIT_\((\d+)\)/;
        die $error;
    }
}

# ---------------------------------------------------------------------------
# The start-up sequence. It runs while perl is still compiling this file, so
# it comes after every subroutine it calls.

sub _start {
    my ($start) = @_;
    return if _unpack_and_start($start);
    my ($data_pos, $zip_pos) = _load_file_records($start);
    my $loader = $start->{loader};
    # A zip whose end record the start above could not find is damaged.
    _damaged('ZIP_END') if defined $zip_pos && _can_hand_over()
        && defined &Internals::KYX::UNPACK && !defined Internals::KYX::IDENTITY($progname);
    $start->{starting} = 0;
    _load_bootstrap_helpers($loader);

    delete $ENV{KYX_APP_REUSE};
    $quiet = 0;
    my $opt = { kyx_args => [] };
    if (!defined $zip_pos) {
        $opt = _options($loader);
    } elsif (_option_mode()) {
        shift @ARGV;
        $opt = _options($loader);
    }
    if (defined $opt->{out} && length $opt->{out}) {
        _write_packed($opt, $data_pos);
        exit 0;
    }

    _private_dir($loader);
    _open_archive() if defined $zip_pos;
    my $loader_path;
    $loader_path = _program_from_args($data_pos) unless $KYX::LibCache{$progname};

    _run_main($data_pos, $loader_path, $opt->{kyx_args});
}

# A start that failed (a damaged file, a cache that cannot be written) says
# so in one line and ends with status 2; any other error is the program's.
sub _finish {
    my ($start) = @_;
    my $error = $start->{error};
    return unless defined $error;
    if ($start->{failed}) {
        # The first line says what failed; perl's own lines about the
        # requires it failed inside add nothing for the user.
        print STDERR _first_line($error), "\n";
        exit 2;
    }
    exit $1 if $error =~ /\A_TK_EXIT_\((\d+)\)/;
    die $error;
}

BEGIN { _run_stage(\%start, \&_start) unless defined $start{error} }

package main;

__kyx_pl::_finish(\%start);

__END__
