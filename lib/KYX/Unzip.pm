package KYX::Unzip;
# A lean zip reader for the start path: the central directory of a zip that
# may sit inside a larger file (a packed executable), and each member's data
# inflated and checked against its CRC. Every length is checked against the
# region it must fit in, so a damaged file gives one line naming what is
# damaged, never a crash, a hang or half a member.
use strict;
use warnings;
use Compress::Raw::Zlib ();

our $VERSION = '1.002';

# (fh, label, zip_start, zip_end): the zip lies in [zip_start, zip_end) of
# the open file; zip_start is undef when any leading bytes are allowed.
# Returns { fh, label, base, entries => [ {name, method, csize, usize, crc,
# offset, dir} ... ] } or dies "LABEL is damaged: WHAT\n".
sub read_directory {
    my ($fh, $label, $zip_start, $zip_end) = @_;
    my $damaged = sub { die "$label is damaged: $_[0]\n" };

    my $tail_len = $zip_end < 22 + 65535 ? $zip_end : 22 + 65535;
    my $tail = _read_at($fh, $zip_end - $tail_len, $tail_len)
        // $damaged->('the zip directory cannot be read');
    my $eocd;
    for (my $at = rindex($tail, "PK\005\006"); $at >= 0; $at = rindex($tail, "PK\005\006", $at - 1)) {
        next if $at + 22 > length $tail;
        my $comment = unpack 'v', substr($tail, $at + 20, 2);
        if ($at + 22 + $comment == length $tail) { $eocd = $at; last }
        last if $at == 0;
    }
    $damaged->('no end of the zip directory') unless defined $eocd;
    my ($disk, $cd_disk, $here, $count, $cd_size, $cd_offset) =
        unpack 'v v v v V V', substr($tail, $eocd + 4, 16);
    my $eocd_pos = $zip_end - $tail_len + $eocd;
    $damaged->('the end of the zip directory') if $disk || $cd_disk || $here != $count
        || $cd_size > $eocd_pos || $count * 46 > $cd_size;
    my $base = $eocd_pos - $cd_size - $cd_offset;
    # Offsets count from the zip's own start or, as our writer leaves them,
    # from the start of the whole file.
    $damaged->('the zip directory offset') if $base < 0
        || (defined $zip_start && $base != $zip_start && !($base == 0 && $cd_offset >= $zip_start));
    my $first = defined $zip_start ? $zip_start - $base : 0;

    my $cd = _read_at($fh, $base + $cd_offset, $cd_size) // $damaged->('the zip directory cannot be read');
    my (@entries, $pos);
    $pos = 0;
    for my $n (1 .. $count) {
        $damaged->('the zip directory') if $pos + 46 > $cd_size || substr($cd, $pos, 4) ne "PK\001\002";
        my ($flags, $method, $crc, $csize, $usize, $nlen, $xlen, $clen, $offset) =
            (unpack 'x4 x2 x2 v v x2 x2 V V V v v v x2 x2 x4 V', substr($cd, $pos, 46));
        $damaged->('the zip directory') if $pos + 46 + $nlen + $xlen + $clen > $cd_size;
        my $name = substr($cd, $pos + 46, $nlen);
        $pos += 46 + $nlen + $xlen + $clen;
        $damaged->(qq{zip member "$name": encrypted or unsupported}) if $flags & 1
            || ($method != 0 && $method != 8) || grep { $_ == 0xFFFFFFFF } $csize, $usize, $offset;
        $damaged->(qq{zip member "$name": outside the archive})
            if $offset < $first || $offset + 30 + $csize > $cd_offset;
        push @entries, { name => $name, method => $method, crc => $crc, csize => $csize,
                         usize => $usize, offset => $offset, dir => $name =~ m{/\z} ? 1 : 0 };
    }
    return { fh => $fh, label => $label, base => $base, cd_offset => $cd_offset,
             cd_size => $cd_size, count => $count, entries => \@entries };
}

# The member's content, inflated and checked; dies "LABEL is damaged: ...".
sub contents {
    my ($zip, $entry) = @_;
    my $damaged = sub { die "$zip->{label} is damaged: zip member \"$entry->{name}\": $_[0]\n" };
    my $at = $zip->{base} + $entry->{offset};
    my $head = _read_at($zip->{fh}, $at, 30) // $damaged->('its header cannot be read');
    my ($sig, $flags, $method, $crc, $csize, $usize, $nlen, $xlen) = unpack 'a4 x2 v v x4 V V V v v', $head;
    $damaged->('its local header') unless $sig eq "PK\003\004" && $method == $entry->{method}
        && $entry->{offset} + 30 + $nlen + $xlen + $entry->{csize} <= $zip->{cd_offset};
    # Without a data descriptor the local header repeats what the directory says.
    $damaged->('its local header') unless $flags & 8
        || ($crc == $entry->{crc} && $csize == $entry->{csize} && $usize == $entry->{usize});
    my $name = _read_at($zip->{fh}, $at + 30, $nlen) // '';
    $damaged->('its local header') unless $name eq $entry->{name};
    my $data = _read_at($zip->{fh}, $at + 30 + $nlen + $xlen, $entry->{csize})
        // $damaged->('its data cannot be read');

    my $out;
    if ($entry->{method} == 0) {
        $out = $data;
    } else {
        my ($inflater, $status) = Compress::Raw::Zlib::Inflate->new(
            -WindowBits => -Compress::Raw::Zlib::MAX_WBITS(), -Bufsize => $entry->{usize} || 1,
            -LimitOutput => 0, -ConsumeInput => 1);
        $damaged->('cannot inflate') unless $inflater;
        $out = '';
        $status = $inflater->inflate($data, $out);
        $damaged->('its data does not inflate')
            unless $status == Compress::Raw::Zlib::Z_STREAM_END()
                || ($status == Compress::Raw::Zlib::Z_OK() && !$entry->{usize});
    }
    $damaged->('its size') unless length $out == $entry->{usize};
    $damaged->('its CRC') unless Compress::Raw::Zlib::crc32($out) == $entry->{crc};
    return $out;
}

sub _read_at {
    my ($fh, $pos, $len) = @_;
    return '' unless $len;
    return unless $pos >= 0 && seek($fh, $pos, 0);
    my $buf = '';
    while (length $buf < $len) {
        my $got = read($fh, $buf, $len - length $buf, length $buf);
        return unless $got;
    }
    return $buf;
}

1;
