package ExportDiary;
# A three-year diary for the export and glance tests, written through the
# diary's own tagged-text writer: entries on about one day in three, every
# style the window sets, active dates and quotes, real PNG and JPEG
# pictures, characters from every plane, and text a web page must show
# rather than run. Each entry carries a word of its own ("w" and its date)
# so that a reader can find every entry.
use strict;
use warnings;
use Exporter 'import';
use Image::Magick;
use MIME::Base64 qw(encode_base64);
use Noctilog::TaggedText qw(write_tagged);
use Noctilog::Export qw(word_index_of);

our @EXPORT = qw(make_diary pictures HOSTILE);

use constant HOSTILE => q{<script>window.pwned = 1</script><img src=x onerror="window.pwned = 2"> & "quoted" 'single'};

# Three small pictures: [bytes, width, height, mime].
sub pictures {
    my @made;
    for my $kind (['png', 40, 30, 'xc:red'], ['jpeg', 64, 48, 'gradient:blue-yellow'],
                  ['png', 90, 60, 'pattern:checkerboard']) {
        my ($format, $w, $h, $source) = @$kind;
        my $image = Image::Magick->new(size => "${w}x$h");
        my $err = $image->Read($source);
        die "$source: $err" if "$err";
        my ($bytes) = $image->ImageToBlob(magick => $format);
        push @made, [$bytes, $w, $h, "image/$format"];
    }
    return @made;
}

sub _dump {
    my (@items) = @_;
    my @dump = ('mark', 'current', '1.0');
    push @dump, $_->[0], $_->[1], '1.' . scalar @dump for @items;
    return [@dump, 'mark', 'insert', '9.9', 'text', "\n", '9.9'];
}

# make_diary() -> (\%dreams, \%words, \%facts); $facts{$date} holds what
# the entry shows: marker, picture numbers, whether it holds HOSTILE, the
# date its active date names.
sub make_diary {
    my (%opt) = @_;
    my @years = @{ $opt{years} || [2024, 2025, 2026] };
    my @pictures = pictures();
    my (%dreams, %facts);
    my @dates;
    for my $y (@years) {
        for my $m (1 .. 12) {
            for my $d (1 .. 31) {
                my $key = sprintf '%04d%02d%02d', $y, $m, $d;
                next unless Noctilog::Diary::valid_date_key($key);
                push @dates, $key if ($y * 372 + $m * 31 + $d) % 3 == 0 || ($d == 1 && $m % 4 == 1);
            }
        }
    }
    my @planes = ("caf\x{e9}", "\x{263a}", "\x{1F319}", "\x{10348}", "\x{20000}", "\x{E0041}", "\x{F0000}", "\x{10FFFD}");
    for my $n (0 .. $#dates) {
        my $date = $dates[$n];
        my $f = $facts{$date} = { marker => "w$date", pictures => [] };
        my @dream = (
            ['text', "Dream $f->{marker}: I walked by the "],
            ['tagon', 'ital'], ['text', 'silver sea'], ['tagoff', 'ital'],
            ['text', ' to the '], ['tagon', 'bold'], ['text', 'lighthouse'], ['tagoff', 'bold'],
            ['text', " and held a "], ['tagon', 'underline'], ['text', 'lantern'], ['tagoff', 'underline'],
            ['text', ".\nIt spoke of " . $planes[$n % @planes] . " and $planes[($n + 3) % @planes] -- once.\n"],
        );
        if ($n % 25 == 7) {
            push @dream, ['text', HOSTILE];
            $f->{hostile} = 1;
        }
        my %picture_data;
        if ($n % 30 == 4) {
            my $p = $n % @pictures;
            $picture_data{"pic$p"} = encode_base64($pictures[$p][0]);
            push @dream, ['image', "pic$p"], ['text', "after the picture\n"];
            push @{ $f->{pictures} }, $p;
        }
        my @interp = (['text', "Number-like 00123 and 1e5; see "]);
        if ($n > 0) {
            my ($y, $m, $d) = $dates[$n - 1] =~ /^(\d{4})(\d\d)(\d\d)\z/;
            # Now and then the date is cut in two by another style.
            push @interp, ['tagon', 'active_date'],
                ($n % 10 == 3 ? (['text', "$m/$d"], ['tagon', 'bold'], ['text', "/$y"], ['tagoff', 'bold'])
                              : ['text', "$m/$d/$y"]),
                ['tagoff', 'active_date'];
            $f->{links_to} = $dates[$n - 1];
        }
        push @interp, ['text', ' and '], ['tagon', 'quotecolor'], ['text', 'silver sea'], ['tagoff', 'quotecolor'],
                      ['text', '.'];
        $dreams{$date} = [
            write_tagged(_dump(@dream), image_data => sub { $picture_data{$_[1]} }),
            write_tagged(_dump(@interp)),
            ($n * 7) % 10,
        ];
    }
    return (\%dreams, word_index_of(\%dreams), \%facts, \@pictures);
}

1;
