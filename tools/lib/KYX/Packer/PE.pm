package KYX::Packer::PE;
use strict;
use warnings;

# The subsystem field of a Windows program's PE header: 2 for a graphical
# program (no console window), 3 for a console one. kyxc --gui sets it on the
# packed file; the launcher reads its own at run time.

use Exporter 'import';
our @EXPORT_OK = qw(subsystem set_subsystem);

use constant { GUI => 2, CONSOLE => 3 };

# The offset of the subsystem field in the open file, or a one-line error.
sub _field {
    my ($fh, $file) = @_;
    my $read = sub {
        my ($at, $len) = @_;
        seek $fh, $at, 0 or die "kyxc: cannot seek in $file: $!\n";
        my $bytes;
        my $got = read $fh, $bytes, $len;
        die "kyxc: $file is no Windows program (too short)\n" unless defined $got && $got == $len;
        return $bytes;
    };
    die "kyxc: $file is no Windows program (no MZ header)\n" unless $read->(0, 2) eq 'MZ';
    my $pe = unpack 'V', $read->(0x3c, 4);
    die "kyxc: $file is no Windows program (no PE header)\n" unless $read->($pe, 4) eq "PE\0\0";
    my $optional = $pe + 24;
    my $magic = unpack 'v', $read->($optional, 2);
    die "kyxc: $file is no Windows program (unknown optional header)\n" unless $magic == 0x10b || $magic == 0x20b;
    # The field sits at the same place in the 32- and 64-bit headers.
    return $optional + 68;
}

sub subsystem {
    my ($file) = @_;
    open my $fh, '<:raw', $file or die "kyxc: cannot read $file: $!\n";
    my $at = _field($fh, $file);
    seek $fh, $at, 0 or die "kyxc: cannot seek in $file: $!\n";
    my $bytes;
    read($fh, $bytes, 2) == 2 or die "kyxc: cannot read $file\n";
    return unpack "v", $bytes;
}

sub set_subsystem {
    my ($file, $value) = @_;
    open my $fh, '+<:raw', $file or die "kyxc: cannot write $file: $!\n";
    my $at = _field($fh, $file);
    seek $fh, $at, 0 or die "kyxc: cannot seek in $file: $!\n";
    print {$fh} pack('v', $value) or die "kyxc: cannot write $file: $!\n";
    close $fh or die "kyxc: cannot write $file: $!\n";
    return;
}

1;
