package Noctilog::UI::FileNames;
# File names are bytes, as the system hands them out: the diary keeps,
# stores and opens them as bytes. Only the toolkit speaks in characters:
# what a chooser returns is turned into the bytes of the system's encoding
# (UTF-8), and a name is turned into characters only to be shown.
use strict;
use warnings;
use Encode ();
use Exporter 'import';

our @EXPORT_OK = qw(file_name_bytes display_name);

# A name from the toolkit -> the bytes that name the file.
sub file_name_bytes {
    my ($name) = @_;
    return $name unless defined $name && utf8::is_utf8($name);
    return Encode::encode('UTF-8', $name);
}

# Bytes that name a file -> text to show; bytes that are no UTF-8 show as
# replacement characters, the name itself stays as it was.
sub display_name {
    my ($bytes) = @_;
    return '' unless defined $bytes;
    return $bytes if utf8::is_utf8($bytes);
    return Encode::decode('UTF-8', $bytes, Encode::FB_DEFAULT);
}

1;
