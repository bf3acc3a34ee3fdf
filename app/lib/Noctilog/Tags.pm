package Noctilog::Tags;
# Tags: "#words" written in a dream text. They live in the text itself (the
# file has no place of its own for them), so a tag is whatever the text
# says at the time.
#
# A tag starts a word: "#" after the start of the text, a space, an opening
# bracket or quote, a comma or semicolon; it runs over letters, digits, "-"
# and "_", holds at least one letter, and is compared in lower case, as
# the word index folds words. So "x#y", "##y", "http://host/#part" and "#42" are no tags.
#
# The word index keeps no "#": its words are the runs of word characters,
# so the tag "#lucid-dream" is indexed as "lucid" and "dream". The entries
# of a tag are found through the sets of those words, and only the texts
# in all of them are read.
use strict;
use warnings;
use feature "unicode_strings";
use Noctilog::Search qw(range_word_set);
use Noctilog::SearchResults ();
use Exporter 'import';

our @EXPORT_OK = qw(tags_in_text tag_pattern normal_tag tag_dates tag_counts tags_kept forget_tags);

my $BEFORE = qr/(?:^|(?<=[\s(\[{"'\x{2018}\x{201C},;]))/;
my $BODY = qr/[\p{L}\p{N}_-]*\p{L}[\p{L}\p{N}_-]*/;
my $TAG = qr/$BEFORE#($BODY)(?![#\p{L}\p{N}_-])/;

# The tag as it is compared: case-folded, without a leading "#" or trailing
# "-" and "_"; undef when it is no tag.
sub normal_tag {
    my ($tag) = @_;
    $tag //= '';
    $tag =~ s/^#//;
    $tag =~ s/[-_]+\z//;
    return undef unless $tag =~ /\A$BODY\z/;
    return lc $tag;
}

# The distinct tags of a text as it reads, normalised.
sub tags_in_text {
    my ($text) = @_;
    my %seen;
    while (($text // '') =~ /$TAG/g) {
        my $tag = normal_tag($1);
        $seen{$tag} = 1 if defined $tag;
    }
    return sort keys %seen;
}

# The pattern that marks a tag in a text, the "#" with it.
sub tag_pattern {
    my ($tag) = @_;
    $tag = normal_tag($tag) // return undef;
    return qr/$BEFORE#\Q$tag\E[-_]*(?![#\p{L}\p{N}_-])/i;
}

# The dates of $dates (ascending) whose dream text in $diary (a
# Noctilog::OpenDiary) carries $tag, ascending.
sub tag_dates {
    my ($diary, $tag, $dates) = @_;
    $tag = normal_tag($tag) // return [];
    (my $words = $tag) =~ tr/-/ /;
    my $candidates = range_word_set($diary, $words, $dates);
    my $stored_of = sub { $diary->dream_text($_[0]) };
    my $kept = tags_kept($diary);
    return [grep { _has_tag($_, $tag, $stored_of, $kept) } @$candidates];
}

# tag => number of entries carrying it, over every date of $dates.
# $kept (optional) is where each date's tags are kept beside the stored
# text they were read from, so that counting again reads only what changed:
# a diary's is tags_kept($diary).
sub tag_counts {
    my ($dates, $stored_of, $kept) = @_;
    $kept //= {};
    my %count;
    $count{$_}++ for map { _tags_of($_, $stored_of, $kept) } @$dates;
    return \%count;
}

# The tags read from the texts of $diary (a Noctilog::OpenDiary), kept with
# what its searches made ahead: another diary has its own.
sub tags_kept { $_[0]->search_work->{tags} //= {} }

# Another diary is in $diary's place: what was read from the last one goes.
sub forget_tags { delete $_[0]->search_work->{tags} }

sub _tags_of {
    my ($date, $stored_of, $tags_of) = @_;
    my $stored = $stored_of->($date) // '';
    my $kept = $tags_of->{$date};
    return @{ $kept->[1] } if $kept && $kept->[0] eq $stored;
    # Without a "#" there is no tag; the "#" of an entity such as "&#xe9;"
    # (any letter beyond ASCII is stored so) is none.
    my @tags = $stored !~ /(?<!&)#/ ? ()
        : tags_in_text(Noctilog::SearchResults::plain_text($stored));
    $tags_of->{$date} = [$stored, \@tags];
    return @tags;
}

sub _has_tag {
    my ($date, $tag, $stored_of, $kept) = @_;
    return scalar grep { $_ eq $tag } _tags_of($date, $stored_of, $kept);
}

1;
