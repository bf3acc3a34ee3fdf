package KYX::Packer::PEResources;
use strict;
use warnings;

# Gives a packed Windows program an icon and a version block. windres
# compiles them into a COFF object; its .rsrc section becomes a new last
# section of the launcher's image. The archive region and its trailer,
# found from the end of the file, move along whole behind it; the zip in
# the region counts its offsets from the start of the file, so they move
# by the same amount.

use Exporter 'import';
our @EXPORT_OK = qw(parse_version_info check_icon add_resources);

use File::Copy ();
use File::Temp ();

use constant WINDRES => $ENV{KYX_WINDRES} // 'x86_64-w64-mingw32-windres';

my %known = map { $_ => 1 } qw(ProductName ProductVersion FileVersion FileDescription
                               CompanyName LegalCopyright OriginalFilename InternalName Comments);

# "ProductName=Noctilog;FileVersion=1.0" as a hash, or a one-line error.
sub parse_version_info {
    my ($text) = @_;
    my %info;
    for my $pair (split /;/, $text) {
        next unless length $pair;
        my ($key, $value) = $pair =~ /\A\s*(\w+)\s*=(.*)\z/s
            or die "kyxc: --version-info takes NAME=VALUE pairs separated by ';', not '$pair'\n";
        die "kyxc: --version-info: unknown field $key (known: " . join(', ', sort keys %known) . ")\n"
            unless $known{$key};
        die "kyxc: --version-info: $key holds a control character\n" if $value =~ /[\x00-\x1f\x7f]/;
        $info{$key} = $value;
    }
    return \%info;
}

# Dies with one line unless $path is a readable .ico file.
sub check_icon {
    my ($path) = @_;
    open my $ico, '<:raw', $path or die "kyxc: cannot read the icon $path: $!\n";
    read $ico, my $head, 4;
    die "kyxc: $path is no Windows icon (.ico)\n" unless ($head // '') eq "\0\0\1\0";
    return;
}

sub _rc_string { my ($s) = @_; $s =~ s/\\/\\\\/g; $s =~ s/"/""/g; return qq{"$s"}; }

# Up to four numbers of a version text, as "1,2,0,0".
sub _numeric {
    my ($text) = @_;
    my @n = ($text // '') =~ /(\d+)/g;
    return join ',', map { ($n[$_] // 0) & 0xffff } 0 .. 3;
}

sub _rc_text {
    my ($has_icon, $info) = @_;
    my $rc = $has_icon ? qq{1 ICON "icon.ico"\n} : '';
    return $rc unless %$info;
    $rc .= "1 VERSIONINFO\nFILEVERSION " . _numeric($info->{FileVersion})
        . "\nPRODUCTVERSION " . _numeric($info->{ProductVersion} // $info->{FileVersion})
        . "\nBEGIN\n BLOCK \"StringFileInfo\"\n BEGIN\n  BLOCK \"040904B0\"\n  BEGIN\n";
    $rc .= "   VALUE " . _rc_string($_) . ', ' . _rc_string($info->{$_}) . "\n" for sort keys %$info;
    $rc .= "  END\n END\n BLOCK \"VarFileInfo\"\n BEGIN\n  VALUE \"Translation\", 0x409, 1200\n END\nEND\n";
    return $rc;
}

# The .rsrc section of the COFF object windres wrote: its bytes and the
# offsets of the RVAs in it that need the section's address added.
sub _coff_rsrc {
    my ($object) = @_;
    my ($machine, $nsec, undef, $symtab, $nsym, $opt) = unpack 'v v V V V v', $object;
    die "kyxc: windres wrote no x86-64 object\n" unless $machine == 0x8664;
    for my $i (0 .. $nsec - 1) {
        my ($name, $vsize, $va, $rawsize, $raw, $relocs, undef, $nrel) =
            unpack 'Z8 V V V V V V v', substr($object, 20 + $opt + 40 * $i, 40);
        next unless $name eq '.rsrc';
        my $data = substr $object, $raw, $rawsize;
        my @fix;
        for my $r (0 .. $nrel - 1) {
            my ($at, $sym, $type) = unpack 'V V v', substr($object, $relocs + 10 * $r, 10);
            die "kyxc: windres wrote a relocation of unknown type $type\n" unless $type == 3;  # ADDR32NB
            my ($value, $section) = unpack 'V s', substr($object, $symtab + 18 * $sym + 8, 6);
            die "kyxc: windres wrote a relocation outside its resources\n" unless $section == $i + 1;
            push @fix, [$at, $value];
        }
        return ($data, \@fix);
    }
    die "kyxc: windres wrote no resources\n";
}

sub _align { my ($n, $to) = @_; return int(($n + $to - 1) / $to) * $to; }

# Compiles the icon (a .ico file, or undef) and the version fields into
# resources and puts them into the packed Windows program $file.
sub add_resources {
    my ($file, %opt) = @_;
    my $info = $opt{version_info} // {};
    return unless defined $opt{icon} || %$info;
    my $dir = File::Temp->newdir('kyxc-res-XXXXXX', TMPDIR => 1);
    if (defined $opt{icon}) {
        check_icon($opt{icon});
        File::Copy::copy($opt{icon}, "$dir/icon.ico") or die "kyxc: cannot copy $opt{icon}: $!\n";
    }
    _write("$dir/res.rc", _rc_text(defined $opt{icon}, $info));
    # Run in the directory, so the icon is found by its fixed name.
    my $pid = fork // die "kyxc: cannot start windres: $!\n";
    if (!$pid) {
        chdir $dir or exit 127;
        exec WINDRES, '-J', 'rc', '-O', 'coff', '-i', 'res.rc', '-o', 'res.o' or exit 127;
    }
    waitpid $pid, 0;
    die "kyxc: windres could not compile the icon and version block (is "
        . WINDRES . " installed?)\n" if $? != 0 || !-s "$dir/res.o";
    my ($data, $fix) = _coff_rsrc(_read("$dir/res.o"));
    _insert_section($file, $data, $fix);
    return;
}

sub _read {
    my ($path) = @_;
    open my $fh, '<:raw', $path or die "kyxc: cannot read $path: $!\n";
    local $/;
    my $bytes = <$fh>;
    return $bytes // '';
}

sub _write {
    my ($path, $bytes) = @_;
    open my $fh, '>:raw', $path or die "kyxc: cannot write $path: $!\n";
    print {$fh} $bytes or die "kyxc: cannot write $path: $!\n";
    close $fh or die "kyxc: cannot write $path: $!\n";
}

# The zip at the end of the archive region (before the 58-byte trailer),
# when its offsets count from the start of the file, moved by $shift.
sub _move_zip_offsets {
    my ($bytes, $region, $shift, $bad) = @_;
    my $eocd = length($$bytes) - 58 - 22;
    return unless $eocd >= $region && substr($$bytes, $eocd, 4) eq "PK\5\6";
    my ($count, $cd_size, $cd_offset, $comment) = unpack 'x10 v V V v', substr($$bytes, $eocd, 22);
    $bad->('its zip directory is damaged') if $comment || $cd_offset == 0xffffffff || $cd_size > $eocd;
    my $cd = $eocd - $cd_size;
    return if $cd_offset != $cd;    # offsets from the zip's own start: nothing moves
    $bad->('the zip would pass 4 GiB') if $cd + $shift > 0xfffffffe;
    substr($$bytes, $eocd + 16, 4) = pack 'V', $cd_offset + $shift;
    my $at = $cd;
    for (1 .. $count) {
        $bad->('its zip directory is damaged') unless substr($$bytes, $at, 4) eq "PK\1\2";
        my ($name, $extra, $note, $local) = unpack 'v v v x8 V', substr($$bytes, $at + 28, 18);
        $bad->("its zip reaches past 4 GiB") if $local == 0xffffffff;
        substr($$bytes, $at + 42, 4) = pack 'V', $local + $shift;
        $at += 46 + $name + $extra + $note;
    }
    return;
}

sub _insert_section {
    my ($file, $data, $fix) = @_;
    my $bytes = _read($file);
    my $bad = sub { die "kyxc: cannot add resources to $file: $_[0]\n" };
    $bad->('no Windows program') unless substr($bytes, 0, 2) eq 'MZ';
    my $pe = unpack 'V', substr($bytes, 0x3c, 4);
    $bad->('no PE header') unless substr($bytes, $pe, 4) eq "PE\0\0";
    my $nsec = unpack 'v', substr($bytes, $pe + 6, 2);
    my $optsize = unpack 'v', substr($bytes, $pe + 20, 2);
    my $opt = $pe + 24;
    my $magic = unpack 'v', substr($bytes, $opt, 2);
    $bad->('unknown optional header') unless $magic == 0x10b || $magic == 0x20b;
    my ($salign, $falign) = unpack 'V V', substr($bytes, $opt + 32, 8);
    my $headers = unpack 'V', substr($bytes, $opt + 60, 4);
    my $dirs = $opt + ($magic == 0x20b ? 112 : 96);
    my $ndirs = unpack 'V', substr($bytes, $dirs - 4, 4);
    $bad->('no resource directory entry') if $ndirs < 3;
    $bad->('it has resources already') if unpack 'V', substr($bytes, $dirs + 16, 4);

    # The archive region and trailer: the tail of the file, found from its end.
    $bad->('no trailer (was it packed by kyxc?)') unless substr($bytes, -8) eq "\nKYX.pm\n";
    my $length = unpack 'N', substr($bytes, -12, 4);
    my $region = length($bytes) - 12 - $length;
    $bad->('its trailer is damaged') if $region < $headers;

    my $table = $opt + $optsize;
    my ($end_va, $first_raw) = (0, $region);
    for my $i (0 .. $nsec - 1) {
        my ($vsize, $va, $rawsize, $raw) = unpack 'V V V V', substr($bytes, $table + 40 * $i + 8, 16);
        my $top = $va + ($vsize > $rawsize ? $vsize : $rawsize);
        $end_va = $top if $top > $end_va;
        $first_raw = $raw if $rawsize && $raw < $first_raw;
    }
    my $header_at = $table + 40 * $nsec;
    $bad->('no room for another section header')
        if $header_at + 40 > $headers || $header_at + 40 > $first_raw
        || substr($bytes, $header_at, 40) =~ /[^\0]/;

    my $va = _align($end_va, $salign);
    for my $f (@$fix) {
        my ($at, $value) = @$f;
        substr($data, $at, 4) = pack 'V', unpack('V', substr($data, $at, 4)) + $va + $value;
    }
    my $size = length $data;
    my $raw_at = _align($region, $falign);
    my $raw = $data . "\0" x (_align($size, $falign) - $size);

    substr($bytes, $header_at, 40) = pack 'a8 V V V V V V v v V', '.rsrc', $size, $va, length $raw,
        $raw_at, 0, 0, 0, 0, 0x40000040;  # initialised data, readable
    substr($bytes, $pe + 6, 2) = pack 'v', $nsec + 1;
    substr($bytes, $opt + 56, 4) = pack 'V', _align($va + $size, $salign);  # size of image
    substr($bytes, $dirs + 16, 8) = pack 'V V', $va, $size;
    my $shift = $raw_at + length($raw) - $region;
    _move_zip_offsets(\$bytes, $region, $shift, $bad);
    my $out = substr($bytes, 0, $region) . "\0" x ($raw_at - $region) . $raw . substr($bytes, $region);
    _write("$file.new", $out);
    rename "$file.new", $file or die "kyxc: cannot replace $file: $!\n";
    chmod 0755, $file;
    return;
}

1;
