package Noctilog::Export::Json;
# The diary as JSON: every entry with its stored texts exactly as the
# database holds them (tagged text, pictures and all), so that the file
# reads back into the same diary. Pure ASCII: every other character is
# escaped, so no tool on the way can change it.
use strict;
use warnings;
use Cpanel::JSON::XS ();

my $FORMAT = 'noctilog-diary';
my $VERSION = 1;

my $WRITER = Cpanel::JSON::XS->new->ascii->canonical->pretty;
my $READER = Cpanel::JSON::XS->new->ascii->max_depth(8);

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

# read_entries($bytes) -> \%dreams, as the database holds them; dies with
# one line on anything that is not such a file.
sub read_entries {
    my ($bytes) = @_;
    # A diary may hold non-characters; they read back as they are, unremarked.
    my $doc = eval { no warnings 'nonchar'; $READER->decode($bytes) };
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
        _bad("entry " . ($n + 1) . " has no date") unless defined $date && !ref $date;
        _bad("the date \"$date\" comes twice") if exists $dreams{$date};
        my @fields = @$e{qw(dream interpretation intensity)};
        _bad("the entry of \"$date\" holds a value that is not text") if grep { ref } @fields;
        $dreams{$date} = [map { defined ? "$_" : $_ } @fields];
    }
    return \%dreams;
}

1;
