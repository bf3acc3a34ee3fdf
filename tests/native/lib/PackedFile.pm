package PackedFile;
# A packed file made from the test launcher in the packer's layout (launcher
# image, FILE records, zip archive, cache-name block, length field, magic),
# and where each of its regions lies, so that tests can cut or flip it at
# every boundary. Only the launcher reads it: the zip's inner offsets are
# left relative.
use strict;
use warnings;
use Archive::Zip qw(:ERROR_CODES);
use Exporter 'import';
use FindBin ();
use lib "$FindBin::Bin/../../lib";
use KYX::Contract qw(:all);

our @EXPORT_OK = qw(make_packed carried_sections);

sub _slurp { my ($f) = @_; open my $fh, '<:raw', $f or die "$f: $!"; local $/; return scalar <$fh> }

# The sections of a launcher image (ELF or PE) that hold the carried host
# and, where the host needs it beside it (Windows), the interpreter library,
# deflated: { host => [offset, size], libperl => [offset, size] }.
sub carried_sections {
    my ($file) = @_;
    my %at;
    for (`objdump -h '$file'`) {
        my ($name, $size, $offset) = /^\s*\d+\s+(\S+)\s+([0-9a-f]+)\s+[0-9a-f]+\s+[0-9a-f]+\s+([0-9a-f]+)/ or next;
        my $key = $name =~ /\A\.kyx(?:\.kyx_payload_)?(host|libperl|lib)\z/ ? $1 : next;
        $at{$key eq 'lib' ? 'libperl' : $key} = [hex $offset, hex $size];
    }
    die "the carried host is not in $file\n" unless $at{host};
    return \%at;
}

# make_packed(launcher => file, to => file, name => cache name)
# Returns the region offsets: image_end, host and libperl where carried
# (offsets of the sections of the image that carry them, with host_size and
# libperl_size), records, zip, block, length, magic, size.
sub make_packed {
    my %o = @_;
    my $image = _slurp($o{launcher});
    my %at = (image_end => length $image);
    my $sections = carried_sections($o{launcher});
    ($at{$_}, $at{"${_}_size"}) = @{ $sections->{$_} } for sort keys %$sections;

    my $content = "package Greeting; sub hello { 'hello' } 1;\n";
    my $path = sprintf '%08x/Greeting.pm', Archive::Zip::computeCRC32($content);
    my $records = FILE_TAG . pack('N', length $path) . $path . pack('N', length $content) . $content;

    my $zip = Archive::Zip->new;
    $zip->addString("print qq{main\\n};\n", 'script/main.pl');
    my $zip_file = "$o{to}.zip";
    $zip->writeToFileNamed($zip_file) == AZ_OK or die "cannot write $zip_file\n";
    my $zip_bytes = _slurp($zip_file);
    unlink $zip_file;

    my $region = $records . $zip_bytes . cache_block($o{name});
    open my $out, '>:raw', $o{to} or die "$o{to}: $!";
    print {$out} $image, close_region($region);
    close $out or die "$o{to}: $!";
    chmod 0755, $o{to};

    $at{records} = $at{image_end};
    $at{zip} = $at{records} + length $records;
    $at{block} = $at{zip} + length $zip_bytes;
    $at{length} = $at{block} + CACHE_BLOCK_SIZE;
    $at{magic} = $at{block} + MAGIC_OFFSET;
    $at{size} = $at{block} + TRAILER_SIZE;
    return \%at;
}

1;
