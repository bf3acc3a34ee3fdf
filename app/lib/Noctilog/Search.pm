package Noctilog::Search;
# Searches over the dream texts. Each works within the top navigation
# frame's list, so searches nest. Results are returned, not shown: the
# window pushes a frame for a result (Noctilog::Diary::push_search_frame) or
# shows the message.
use strict;
use warnings;
use feature 'unicode_strings';
use Noctilog::Diary qw(%dreams_bydate %word_date @dates_inorder top_frame valid_date_key);
use Noctilog::WordIndex qw(clean_word short_word);
use Exporter 'import';

our @EXPORT_OK = qw(range_word_set search_word_set phrase_regex scan_phrase
                    search_exact_phrase);

# The dates of the top frame's list whose dream text holds every index word
# of $words, ascending. With no index word at all, the whole list.
# Frames always hold ascending lists, so narrowing one keeps it sorted; a
# word rarer than the list is walked from its own set instead.
sub range_word_set {
    my ($words, $range) = @_;
    $range //= (top_frame() // { range => [] })->{range};
    my $candidates = $range;
    for my $piece (split /\W/u, $words // '') {
        my $w = clean_word($piece);
        next if short_word($w);
        my $set = $word_date{$w} || {};
        if (keys(%$set) < @$candidates / 4) {
            my %in = map { $_ => 1 } $candidates == \@dates_inorder ? () : @$candidates;
            my $all = $candidates == \@dates_inorder;
            # The full list is every entry whose key is a date.
            $candidates = [sort grep { $all ? exists $dreams_bydate{$_} && valid_date_key($_) : $in{$_} }
                           keys %$set];
        } else {
            # One hash slice, then a walk over plain values: cheaper than a
            # lookup per date.
            my @in = @$set{@$candidates};
            $candidates = [@$candidates[grep { $in[$_] } 0 .. $#in]];
        }
        last unless @$candidates;
    }
    return $candidates == $range ? [@$candidates] : $candidates;
}

# { dates => [...] } or { message => "Words: '...' not found" }
sub search_word_set {
    my ($words) = @_;
    my $found = range_word_set($words);
    return { message => "Words: '$words' not found" } unless @$found;
    return { dates => $found };
}

# The phrase as a pattern: every run of whitespace matches one or more
# whitespace characters, everything else keeps its pattern meaning; case is
# ignored and "." crosses line ends. Returns (qr, undef) or (undef, error).
sub phrase_regex {
    my ($phrase) = @_;
    (my $p = $phrase // '') =~ s/^\s+|\s+\z//g;
    $p =~ s/\s+/\\s+/g;
    my $re = eval { qr/$p/is };
    return (undef, _clean_error($@)) unless $re;
    return ($re, undef);
}

sub _clean_error {
    my ($e) = @_;
    $e =~ s/ at \S+ line \d+\.?\n?\z//;
    $e =~ s/\s+\z//;
    return $e;
}

# What stands between two words of a phrase in a stored text once the
# stored form's own items are blanked: whitespace and those items. A text
# run's key, index and closing separator are items (the text area stores
# every line as a run of its own), and so is a whole mark; a style's
# tagon/tagoff keeps its words, so a phrase never matches across a style.
my $ITEM = qr/(?:mark<tag>[^<]*<tag>|(?:current|text|anchor|\d+\D\d+)<tag>|<tag>)/i;

# For a phrase of plain words, a pattern that every stored text matching
# the phrase must match as it is: a cheap test that spares the rewriting
# of most texts. undef for a phrase with pattern characters.
sub _phrase_precheck {
    my ($phrase) = @_;
    (my $p = $phrase // '') =~ s/^\s+|\s+\z//g;
    return undef if $p eq '' || $p =~ /[^\w\s]/u;
    my $between = qr/(?:\s|$ITEM)+/;
    my $re = join $between, map { quotemeta } split /\s+/, $p;
    return qr/$re/i;
}

# The candidates whose stored dream text matches. The stored form's own
# items are taken out first, so the text reads as the area shows it and a
# phrase (even one with ".") matches across the line breaks between runs.
sub scan_phrase {
    my ($re, $candidates, $precheck) = @_;
    my @kept;
    for my $date (@$candidates) {
        my $e = $dreams_bydate{$date} or next;
        my $text = $e->[0] // '';
        next if $precheck && $text !~ $precheck;
        $text =~ s/$ITEM//g;
        push @kept, $date if $text =~ $re;
    }
    return \@kept;
}

# { dates => [...] } or { message => ... }. An invalid pattern is reported in
# the message; nothing else happens.
sub search_exact_phrase {
    my ($phrase) = @_;
    my $candidates = range_word_set($phrase);
    return { message => "Phrase: '$phrase' not found" } unless @$candidates;
    (my $trimmed = $phrase) =~ s/^\s+|\s+\z//g;
    my ($re, $error) = phrase_regex($phrase);
    return { message => "Phrase: '$trimmed' is not a valid search expression: $error" }
        unless $re;
    my $kept = scan_phrase($re, $candidates, _phrase_precheck($phrase));
    return { message => "Phrase: '$trimmed' not found" } unless @$kept;
    return { dates => $kept };
}

1;
