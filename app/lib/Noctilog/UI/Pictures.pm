package Noctilog::UI::Pictures;
# Pictures from a file or from the web into the active text area. Outside
# Windows Image::Magick reads every format it knows and the picture is
# stored as JPEG; on Windows the bytes are used as they are.
use strict;
use warnings;
use MIME::Base64 qw(encode_base64);

my $WINDOWS = $^O =~ /Win/;

# The web fetch: one GET, bounded in time and size.
our $WEB_TIMEOUT = 20;
our $WEB_MAX_BYTES = 32 * 1024 * 1024;

sub image_file_types {
    return [
        ['Jpeg files', '.jpg'], ['Jpeg files', '.jpeg'], ['PNG files', '.png'],
        $WINDOWS ? () : (['BMP files', '.bmp'], ['GIF files', '.gif'], ['SVG files', '.svg'],
            ['PS files', '.ps'], ['PS files', '.eps']),
    ];
}

# JPEG bytes of the first picture in a file or in bytes; (undef, error)
# when Image::Magick cannot read it.
sub to_jpeg {
    my (%from) = @_;
    # Loaded on the first picture, not at start: with its C libraries it is
    # most of what a packed diary would otherwise unpack before its window.
    require Image::Magick;
    my $image = Image::Magick->new;
    my $error = exists $from{file} ? $image->Read($from{file}) : $image->BlobToImage($from{bytes});
    return (undef, "$error") if "$error" || !@$image;
    my ($jpeg) = $image->[0]->ImageToBlob(magick => 'jpeg');
    return (undef, 'no JPEG data') unless defined $jpeg && length $jpeg;
    return ($jpeg, undef);
}

sub _read_file_bytes {
    my ($file) = @_;
    open my $fh, '<:raw', $file or return '';
    local $/;
    my $bytes = <$fh>;
    return $bytes // '';
}

sub add_image_from_file {
    my ($app) = @_;
    my $area = $app->active_text or return;
    return unless $app->has_database;
    my $title = 'Select image file';
    while (1) {
        my ($file) = $app->communicate_filename($title, $WINDOWS ? undef : image_file_types());
        return unless defined $file;
        my $bytes;
        if ($WINDOWS) {
            $bytes = _read_file_bytes($file);
        } else {
            ($bytes) = to_jpeg(file => $file);
        }
        if (defined $bytes && length $bytes) {
            return $app->_insert_picture($area, $bytes);
        }
        $title = 'Not an image file, re-select';
    }
}

# One GET of an http or https address; the body, or nothing on any failure.
sub fetch_url {
    my ($url) = @_;
    return unless defined $url && $url =~ m{^\s*https?://\S+\s*\z}i;
    $url =~ s/^\s+|\s+\z//g;
    # A Perl without LWP (the Windows build has none) fetches nothing.
    eval { require LWP::UserAgent; 1 } or return;
    my $ua = LWP::UserAgent->new(timeout => $WEB_TIMEOUT, max_size => $WEB_MAX_BYTES,
        max_redirect => 5, protocols_allowed => ['http', 'https'], agent => 'Noctilog/1.0');
    my $response = $ua->get($url);
    return unless $response->is_success;
    return if $response->header('Client-Aborted') || $response->header('X-Died');
    my $body = $response->content;
    return unless defined $body && length $body;
    return $body;
}

sub add_image_from_web {
    my ($app) = @_;
    my $area = $app->active_text or return;
    return unless $app->has_database;
    my $message = 'Enter URL of image';
    my $url = '';
    while (1) {
        my $answer = $app->ask_text(title => $message, textref => \$url, width => 80);
        return if !defined $answer || $answer ne 'OK';
        my $body = fetch_url($url);
        unless (defined $body) {
            $message = 'Unable to read this URL, re-enter';
            next;
        }
        unless ($WINDOWS) {
            ($body) = to_jpeg(bytes => $body);
            return unless defined $body;
        }
        return $app->_insert_picture($area, $body);
    }
}

sub _insert_picture {
    my ($app, $area, $bytes) = @_;
    $app->entry_text->post_picture('insert', $area, encode_base64($bytes));
    $app->mark_changed;
}

1;
