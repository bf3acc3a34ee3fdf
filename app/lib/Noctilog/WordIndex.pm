package Noctilog::WordIndex;
# A diary's word index: index word -> { date key => 1 }, handed in by the
# caller (the diary's is $diary->word_index). Only dream texts are
# indexed. A text is split at every run of non-word characters, each piece
# is cleaned, and short or common pieces are left out.
use strict;
use warnings;
use feature 'unicode_strings';
use Noctilog::TaggedText qw(tagged_text_runs);
use Exporter 'import';

our @EXPORT_OK = qw(
    clean_word short_word index_words post_words_to_date delete_words_from_date
    delete_coded_text_from_word_array
);

my %COMMON = map { $_ => 1 } qw(the in on an that they);

sub clean_word {
    my ($w) = @_;
    $w = lc($w // '');
    $w =~ tr/.'"\x{2019}\x{201C}\x{201D}\x{2014},)(://d;
    return $w;
}

# True when the cleaned word is not worth indexing.
sub short_word {
    my ($w) = @_;
    return 1 unless defined $w && $w =~ /\S/;
    return 1 if $w =~ /^\w\z/u;
    return 1 if $COMMON{$w};
    return 0;
}

# The distinct index words of a text: each run of word characters, as
# clean_word and short_word would have it (a run holds none of the
# characters clean_word takes out, so cleaning is lower case), found one
# at a time so that a long text costs memory only for its distinct words.
sub index_words {
    my ($text) = @_;
    $text //= '';
    my %seen;
    while ($text =~ /(\w+)/gu) {
        my $w = lc $1;
        $seen{$w} = 1 if length $w > 1;    # a lone letter may lower-case to two
    }
    delete @seen{ keys %COMMON };
    return keys %seen;
}

sub post_words_to_date {
    my ($text, $date, $index) = @_;
    $index->{$_}{$date} = 1 for index_words($text);
    return;
}

sub delete_words_from_date {
    my ($text, $date, $index) = @_;
    for my $w (index_words($text)) {
        delete $index->{$w}{$date} if exists $index->{$w};
    }
    return;
}

sub delete_coded_text_from_word_array {
    my ($tagged, $date, $index) = @_;
    delete_words_from_date($_, $date, $index) for tagged_text_runs($tagged);
    return;
}

1;
