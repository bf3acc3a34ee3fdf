package KYX::Writer;
# Writes a packed executable: the running loader's own image, its modules
# as FILE records when asked, the source zip archive, then the cache-name
# block, the length field and the magic. The bootstrap loads this only for
# -O, so a program's start never compiles it.
#
#   write_packed(output => PATH, loader => HANDLE, loader_size => N,
#                source => ZIP, bundle => 'all'|'site', cache_name => NAME,
#                log => CODE)
#       LOADER is a handle on the running file and LOADER_SIZE how much of
#       it is the image (undef: all of it, a loader without records).
#       BUNDLE packs every module loaded now (site: all but perl's core
#       ones); LOG gets progress lines. Dies with one line and leaves no
#       file behind.
use strict;
use warnings;
use KYX::Contract qw(FILE_TAG ZIP_LOCAL_TAG CACHE_NAME_MAX CACHE_TAG MAGIC);
use KYX::Staging ();

our $VERSION = '1.000';

sub write_packed {
    my (%opt) = @_;
    my $out = $opt{output};
    my $log = $opt{log} || sub { };
    my ($zip, %settings);
    if (defined $opt{source}) {
        $zip = _read_source($opt{source});
        %settings = _read_settings($zip);
    }

    _make_parent($out);
    # Staged beside the output and renamed once whole: a failure never
    # leaves a partial file under the output name, nor writes through a
    # link planted there.
    my $new = eval { KYX::Staging->create($out, mode => 0755) }
        or die "Cannot write '$out': " . _why($@) . "\n";
    my $ok = eval { _write_parts($new->handle, $zip, \%settings, \%opt, $log); 1 };
    my $error = $@;
    $ok &&= eval { $new->commit; 1 } or $error ||= "Cannot write '$out': " . _why($@) . "\n";
    unless ($ok) {
        $new->discard;
        die $error;
    }
    close $new->handle;
    $log->(qq{Wrote "$out"});
    return $out;
}

sub _why {
    my ($error) = @_;
    return $error =~ /: ([^:\n]*)\n?\z/ ? $1 : 'not written';
}

sub _make_parent {
    my ($path) = @_;
    my ($dir) = $path =~ m{\A(.*)[/\\]} ? ($1) : ('');
    return if !length $dir || -d $dir;
    require File::Path;
    File::Path::mkpath($dir, 0, 0755);
}

sub _read_source {
    my ($source) = @_;
    open my $fh, '<', $source or die "Cannot find '$source': $!\n";
    binmode $fh;
    require KYX;
    my ($zip, $status) = KYX::read_zip($fh, $source);
    $! = 0 if $status != Archive::Zip::AZ_OK() && !$!;
    die "Read '$source' error: " . ($! ? "$!" : 'not a zip archive') . "\n"
        unless $status == Archive::Zip::AZ_OK();

    # A zip must begin the file: a packed executable is no source.
    seek $fh, 0, 0;
    my $head = '';
    read $fh, $head, length ZIP_LOCAL_TAG;
    die "$source is not a KYX file\n" unless $head eq ZIP_LOCAL_TAG;
    return $zip;
}

sub _write_parts {
    my ($fh, $zip, $settings, $opt, $log) = @_;
    my $out = $opt->{output};

    my $loader = _loader_image($opt->{loader}, $opt->{loader_size});
    if ($loader =~ /\A(?:#!|\@rem)/ && !$ENV{KYX_VERBATIM}) {
        require KYX::Filter::PodStrip;
        KYX::Filter::PodStrip->new->apply(\$loader, $0);
    }
    for my $key (sort keys %$settings) {
        my $value = $settings->{$key};
        next unless length $value && $value ne '0';
        _fill_placeholder(\$loader, $key, _unquote($value));
    }
    _print($fh, $out, $loader);

    _write_records($fh, $out, $opt->{bundle}, $log) if $opt->{bundle};

    if ($zip) {
        my $status = $zip->writeToFileHandle($fh, 1);
        die "Cannot write the archive to '$out'\n" unless $status == Archive::Zip::AZ_OK();
    }

    my $name = _cache_name($fh, $opt->{cache_name});
    _print($fh, $out, pack('a' . CACHE_NAME_MAX, $name) . CACHE_TAG);
    my $length = tell($fh) - length($loader);
    _print($fh, $out, pack('N', $length) . MAGIC);
}

sub _loader_image {
    my ($in, $size) = @_;
    my $image = '';
    seek($in, 0, 0) or die "Cannot read the loader: $!\n";
    if (defined $size) {
        read($in, $image, $size) == $size or die "Cannot read the loader: $!\n";
    } else {
        local $/;
        $image = <$in>;
        $image = '' unless defined $image;
    }
    return $image;
}

# The name given (checked), else a digest of what was written so far.
sub _cache_name {
    my ($fh, $given) = @_;
    if (defined $given && length $given) {
        my $name = substr($given, 0, CACHE_NAME_MAX);
        die "kyx.pl: the cache name '$name' must not contain '/'\n" if $name =~ m{[/\\]};
        # A name of that form would be taken for the digest of the whole file,
        # which alone tells builds apart without the build's own digest.
        die "kyx.pl: the cache name '$name' looks like a digest (40 or 32 hex digits): choose another\n"
            if $name =~ /\A(?:[0-9a-f]{40}|[0-9a-f]{32})\z/;
        return $name;
    }
    my $ctx = _digester() or return (stat $fh)[9];
    require IO::Handle;
    $fh->flush;
    seek $fh, 0, 0;
    while (read $fh, my $chunk, 1 << 16) { $ctx->add($chunk) }
    seek $fh, 0, 2;
    return lc $ctx->hexdigest;
}

sub _digester {
    return Digest::SHA->new(1)  if eval { require Digest::SHA;  1 };
    return Digest::SHA1->new    if eval { require Digest::SHA1; 1 };
    return Digest::MD5->new     if eval { require Digest::MD5;  1 };
    return;
}

sub _print {
    my ($fh, $out, $bytes) = @_;
    print {$fh} $bytes or die "Cannot write '$out': $!\n";
}

# The "kyx:" section of the source archive's META.yml.
sub _read_settings {
    my ($zip) = @_;
    my $member = $zip->memberNamed('META.yml') or return;
    my $text = $zip->contents($member);
    return unless defined $text && length $text;
    my @lines = split /\n/, $text;
    my ($last) = grep { $lines[$_] =~ /\Akyx:\r?\z/ } reverse 0 .. $#lines;
    return unless defined $last;
    my %settings;
    for my $line (@lines[$last + 1 .. $#lines]) {
        last if $line =~ /\A\S/;
        $settings{$1} = $2 if $line =~ /\A  ([^:\s][^:]*): (.+?)\r?\z/;
    }
    return %settings;
}

# A quoted YAML value is a string literal: its quotes removed and its
# escapes resolved (never evaluated). A malformed literal gives ''.
sub _unquote {
    my ($value) = @_;
    if ($value =~ /\A'((?:[^'\\]|\\.)*)'\z/s) {
        (my $text = $1) =~ s/\\([\\'])/$1/g;
        return $text;
    }
    if ($value =~ /\A"((?:[^"\\]|\\.)*)"\z/s) {
        my %esc = (n => "\n", t => "\t", r => "\r", f => "\f", b => "\b", a => "\a",
                   e => "\e", 0 => "\0");
        (my $text = $1) =~ s{\\(x\{([0-9a-fA-F]+)\}|x([0-9a-fA-F]{1,2})|(.))}{
            defined $2 ? chr hex $2 : defined $3 ? chr hex $3
                : exists $esc{$4} ? $esc{$4} : $4
        }gse;
        return $text;
    }
    return '' if $value =~ /\A['"]/;
    return $value;
}

sub _fill_placeholder {
    my ($loader, $key, $value) = @_;
    my $marker  = '__ENV_KYX_' . uc($key) . '__';
    my $setting = 'KYX_' . uc($key) . "=$value";
    $$loader =~ s{\Q$marker\E( +)}{
        my $room = length $1;
        die "kyx.pl: setting '$setting' does not fit its $room-byte slot\n"
            if length($setting) > $room;
        $marker . $setting . (' ' x ($room - length $setting));
    }ge;
}

# The modules the loader itself needs, loaded so that they are packed with
# every program; the optional ones when this machine has them.
sub _load_carried_modules {
    require $_ for map { _module_file($_) } qw(
        lib DynaLoader integer strict warnings vars Carp Carp::Heavy Errno
        Exporter::Heavy Exporter Fcntl File::Temp File::Spec XSLoader Config
        IO::Handle IO::File Compress::Zlib Archive::Zip KYX KYX::Heavy
        KYX::Dist KYX::Filter::PodStrip KYX::Lock KYX::Writer KYX::Cleanup attributes);
    # Digest::SHA lets packed programs without a cache name still name their
    # cache directory by SHA-1.
    for my $module (qw(Cwd Win32 Scalar::Util Archive::Unzip::Burst
                       Tie::Hash::NamedCapture Digest::SHA)) {
        my $file = _module_file($module);
        eval { require $file; 1 };
    }
    eval { require PerlIO; require PerlIO::scalar; 1 };
}

sub _module_file {
    my ($module) = @_;
    (my $file = "$module.pm") =~ s{::}{/}g;
    return $file;
}

sub _write_records {
    my ($fh, $out, $bundle, $log) = @_;
    require KYX::Heavy;
    KYX::Heavy::_init_dynaloader();
    _load_carried_modules();
    require Config;

    my %core = map { $_ => 1 } grep { defined } @Config::Config{qw(archlibexp privlibexp)};
    my @dirs = sort { length $b <=> length $a }
               grep { !ref && !/BSDPAN/ && !($bundle eq 'site' && $core{$_}) } @INC;

    my %candidates;
    for my $key (keys %main::) {
        next unless $key =~ /\A_<(.+)\z/s;
        $candidates{$1} = 1 if -f $1;
    }
    $candidates{$_} = 1 for grep { defined } values %INC;
    $candidates{$_} = 1 for grep { defined && -f } @DynaLoader::dl_shared_objects;

    my %written;
    for my $candidate (sort keys %candidates) {
        my ($name, $source, $record);
        for my $dir (@dirs) {
            if ($KYX::Heavy::FullCache{$candidate}) {
                ($name, $source) = ($KYX::Heavy::FullCache{$candidate}, $candidate);
                last;
            }
            if (lc substr($candidate, 0, length($dir) + 1) eq lc "$dir/") {
                my $rest = substr($candidate, length($dir) + 1);
                ($name, $source) = ($rest, $candidate) unless $rest =~ /c\z/i;
                last;
            }
            if ($candidate =~ m{\A/loader/[^/]+/(.+)\z}s && $1 !~ /c\z/i) {
                my $rest = $1;
                if ($KYX::Heavy::ModuleCache{$rest}) {
                    ($name, $record) = ($rest, $KYX::Heavy::ModuleCache{$rest});
                    last;
                }
                if (-f "$dir/$rest") {
                    ($name, $source) = ($rest, "$dir/$rest");
                    last;
                }
            }
        }
        next unless defined $name && !$written{$name};
        next if defined $source && $source =~ /\.a\z/;

        $log->('Packing', '"' . (defined $source ? $source : $name) . '"...');
        my $content;
        if ($record) {
            $content = $record->{buf};
        } else {
            open my $in, '<', $source or die "Can't open $source: $!\n";
            binmode $in;
            local $/;
            $content = <$in>;
            $content = '' unless defined $content;
            if ($name =~ /\.(?:pm|ix|al)\z/i && !$ENV{KYX_VERBATIM}) {
                require KYX::Filter::PodStrip;
                KYX::Filter::PodStrip->new->apply(\$content, $source);
            }
        }
        $content = patch_xsloader($content) if $name =~ m{(?:\A|/)XSLoader\.pm\z}i;

        $log->(qq{Written as "$name"});
        $written{$name} = 1;
        require Archive::Zip;
        my $crc = sprintf '%08x', Archive::Zip::computeCRC32($content);
        _print($fh, $out, FILE_TAG . pack('N', 9 + length $name) . "$crc/$name"
                        . pack('N', length $content) . $content);
    }
}

# XSLoader must always hand over to DynaLoader's general loader, which
# KYX::Heavy intercepts, instead of looking for "auto/" files on this machine.
sub patch_xsloader {
    my ($text) = @_;
    $text =~ s/goto[ \t]+(retry|\\&XSLoader::bootstrap_inherit)[ \t]+unless[ \t][^\n]*?(\r?)$/goto $1;$2/m;
    return $text;
}

1;
