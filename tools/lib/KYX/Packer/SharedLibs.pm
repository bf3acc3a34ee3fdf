package KYX::Packer::SharedLibs;
use strict;
use warnings;

# The C libraries a native extension links (libsqlite3 for DBD::SQLite,
# libexpat for XML::Parser, ...), followed through what those link in turn,
# so that a packed program runs where they are not installed. Left out are
# the libraries every system the program runs on has and must keep its own:
our @SYSTEM = (
    # The C library, its loader and the compiler's runtime: the host itself
    # links them, and a copy would have to match the system's loader.
    qr/\A(?:ld-linux[^\/]*|linux-vdso|libc|libm|libdl|libpthread|librt|libutil|libresolv|libcrypt|libnsl
          |libgcc_s|libstdc\+\+)\.so/x,
    # The Perl library: the host brings its own, which the launcher unpacks
    # beside it under the same name, and extensions bind to that one.
    qr/\Alibperl\.so/,
    # The display stack every desktop has (X11 and its extensions, xcb,
    # fontconfig, freetype): its copies must agree with the running X server
    # and with the system's fonts and font configuration.
    qr/\Alib(?:X[A-Za-z0-9_]*|xcb[A-Za-z0-9_-]*|fontconfig|freetype)\.so/,
);

# linked(PATH) -> ([soname, path], ...): the libraries the shared object
# PATH needs, not counting the system's, with what those need in turn.
# The paths are where this system's loader finds them.
sub linked {
    my ($path) = @_;
    my $where = _resolved($path);
    my (@found, %seen);
    my @todo = needed($path);
    while (defined(my $soname = shift @todo)) {
        next if $seen{$soname}++ || is_system($soname);
        my $lib = $where->{$soname} // next;
        push @found, [$soname, $lib];
        push @todo, needed($lib);
    }
    return @found;
}

sub is_system {
    my ($soname) = @_;
    return scalar grep { $soname =~ $_ } @SYSTEM;
}

# The DT_NEEDED names of an ELF shared object (64 or 32 bits, either byte
# order); nothing for a file that is not one.
sub needed {
    my ($path) = @_;
    open my $fh, '<:raw', $path or return;
    my $head = _read($fh, 0, 64) // return;
    return unless substr($head, 0, 4) eq "\x7fELF";
    my ($class, $order) = unpack 'x4 C C', $head;
    my $wide = $class == 2;
    my $e = $order == 2 ? '>' : '<';
    my ($word, $addr) = ("L$e", $wide ? "Q$e" : "L$e");
    my ($shoff, $shentsize, $shnum) = $wide ? unpack("x40 $addr x10 S$e S$e", $head)
                                            : unpack("x32 $addr x10 S$e S$e", $head);
    my @sections;
    for my $i (0 .. $shnum - 1) {
        my $sh = _read($fh, $shoff + $i * $shentsize, $shentsize) // return;
        my ($type, $offset, $size, $link) = $wide ? unpack("x4 $word x8 x8 $addr $addr $word", $sh)
                                                  : unpack("x4 $word x4 x4 $addr $addr $word", $sh);
        push @sections, { type => $type, offset => $offset, size => $size, link => $link };
    }
    my ($dynamic) = grep { $_->{type} == 6 } @sections or return;
    my $strings = $sections[ $dynamic->{link} ] or return;
    my $table = _read($fh, $strings->{offset}, $strings->{size}) // return;
    my $entries = _read($fh, $dynamic->{offset}, $dynamic->{size}) // return;
    my $entry = $wide ? 16 : 8;
    my @names;
    for (my $at = 0; $at + $entry <= length $entries; $at += $entry) {
        my ($tag, $value) = unpack $wide ? "q$e $addr" : "l$e $addr", substr($entries, $at, $entry);
        last if $tag == 0;
        next unless $tag == 1;
        my $end = index $table, "\0", $value;
        push @names, substr($table, $value, $end - $value) if $end > $value;
    }
    return @names;
}

# soname => path as this system's loader resolves the libraries of PATH.
sub _resolved {
    my ($path) = @_;
    my %where;
    open my $ldd, '-|', 'ldd', $path or return \%where;
    while (my $line = <$ldd>) {
        $where{$1} = $2 if $line =~ /\A\s*(\S+) => (\/\S+) \(/;
    }
    close $ldd;
    return \%where;
}

sub _read {
    my ($fh, $offset, $length) = @_;
    seek $fh, $offset, 0 or return;
    my $buffer;
    my $got = read $fh, $buffer, $length;
    return defined $got && $got == $length ? $buffer : undef;
}

1;
