package Noctilog::Export::Json;
# The diary as JSON: every entry with its stored texts exactly as the
# database holds them (tagged text, pictures and all), so that the file
# reads back into the same diary. Written in pure ASCII (every other
# character escaped), so no tool on the way can change it; read as any
# JSON text (RFC 8259: UTF-8, escaped or not), since other tools that edit
# it write raw UTF-8.
use strict;
use warnings;
use B ();
use Cpanel::JSON::XS ();
use Noctilog::Diary ();
use Noctilog::Intensity qw(last_intensity);

my $FORMAT = 'noctilog-diary';
my $VERSION = 1;

my $WRITER = Cpanel::JSON::XS->new->ascii->canonical->pretty;
my $READER = Cpanel::JSON::XS->new->utf8->max_depth(8);

my $LAST_INTENSITY = last_intensity();

# An intensity written as a JSON number where that number reads back as
# the same text ("5", not "05" or "-0").
sub _intensity {
    my ($i) = @_;
    return $i unless defined $i && $i =~ /^(?:0|-?[1-9][0-9]{0,8})\z/;
    return 0 + $i;
}

# JSON carries every character of Unicode but no lone surrogate and
# nothing beyond U+10FFFF: such a text would not read back the same.
sub _check_carried {
    my ($date, @values) = @_;
    for my $v (grep { defined } $date, @values) {
        next unless $v =~ /([\p{Cs}]|[^\x{0}-\x{10FFFF}])/;
        die sprintf "the entry of \"%s\" holds the character U+%04X, which JSON cannot carry;"
            . " nothing was written\n", $date =~ s/[^\x20-\x7e]/?/gr, ord $1;
    }
}

sub render {
    my ($entries) = @_;
    _check_carried(@$_{qw(date dream_tagged interpretation_tagged intensity)}) for @$entries;
    my @out = map { {
        date           => $_->{date},
        intensity      => _intensity($_->{intensity}),
        intensity_name => $_->{intensity_name},
        dream          => $_->{dream_tagged},
        interpretation => $_->{interpretation_tagged},
    } } @$entries;
    return $WRITER->encode({ format => $FORMAT, version => $VERSION, entries => \@out });
}

sub _bad { die "not a diary export: $_[0]\n" }

# An entry as the user would find it in the file: its date, or its place.
sub _refuse {
    my ($n, $date, $why) = @_;
    my $which = defined $date && !ref $date && length $date
        ? 'the entry of "' . ($date =~ s/([^\x20-\x7e])/sprintf '\\u%04x', ord $1/ger) . '"'
        : "entry $n";
    die "$which $why; nothing was written\n";
}

# read_entries($bytes) -> \%dreams, as the database holds them; dies with
# one line on anything that is not such a file.
# The bytes are read where they are and every text is moved, not copied,
# from the document into the entries: a large export costs its bytes and
# its texts, once each.
sub read_entries {
    # A diary may hold non-characters; they read back as they are, unremarked.
    # A byte order mark may begin the text (RFC 8259 lets a reader ignore it).
    my $doc = eval { no warnings 'nonchar';
        $READER->decode(substr($_[0], 0, 3) eq "\xEF\xBB\xBF" ? substr($_[0], 3) : $_[0]) };
    unless (defined $doc) {
        (my $why = $@ || 'empty') =~ s/\s+at \S+ line \d+.*//s;
        _bad("invalid JSON ($why)");
    }
    _bad('no "format": "noctilog-diary"') unless ref $doc eq 'HASH' && ($doc->{format} // '') eq $FORMAT;
    _bad("version $doc->{version} is newer than this program reads")
        if !defined $doc->{version} || $doc->{version} !~ /^\d+\z/ || $doc->{version} > $VERSION;
    my $list = $doc->{entries};
    _bad('"entries" is not a list') unless ref $list eq 'ARRAY';
    my %dreams;
    for my $n (0 .. $#$list) {
        my $e = $list->[$n];
        _bad("entry " . ($n + 1) . " is not an object") unless ref $e eq 'HASH';
        my $date = $e->{date};
        _refuse($n + 1, $date, 'has no date') unless defined $date && !ref $date && length $date;
        _refuse($n + 1, $date, 'has no calendar date in the form YYYYMMDD')
            unless Noctilog::Diary::valid_date_key($date);
        _refuse($n + 1, $date, 'comes twice') if exists $dreams{$date};
        _refuse($n + 1, $date, 'holds a text that is not text') if grep { ref } @$e{qw(dream interpretation)};
        my $i = $e->{intensity};
        _refuse($n + 1, $date, "has no intensity from 0 to $LAST_INTENSITY (a whole number)")
            unless defined $i && !ref $i && $i =~ /\A[0-9]\z/a && $i <= $LAST_INTENSITY;
        my $entry = $dreams{$date} = [delete $e->{dream}, delete $e->{interpretation}, 0 + $i];
        # A number given for a text is the text it reads as.
        for (@$entry[0, 1]) { $_ = "$_" if defined && !(B::svref_2object(\$_)->FLAGS & B::SVf_POK) }
    }
    return \%dreams;
}

1;
