package Noctilog::SearchResults;
# The entries a search found, as a list to show: newest first, each with a
# snippet of its dream text and the places of the searched words in it.
# The list is made from the dates the search gave (Noctilog::Search decides
# what matches); a hit's snippet is made each time it is asked for and not
# kept, so the first page of the commonest word shows without the other
# thousands, and a list of thousands goes as quickly as it came (its
# shower keeps what it showed).
use strict;
use warnings;
use feature 'unicode_strings';
use Noctilog::WordIndex qw(clean_word short_word);
use Noctilog::Search qw(phrase_regex);
use Noctilog::TaggedText qw(tagged_text_runs);

# Characters of text shown before the first hit, and in all.
use constant { LEAD => 40, WIDTH => 140 };

# new(dates => [ascending], pattern => qr//, stored_of => sub { $date -> stored dream text },
#     message => 'what to say when nothing was found')
sub new {
    my ($class, %a) = @_;
    return bless {
        dates     => [reverse @{ $a{dates} || [] }],
        pattern   => $a{pattern},
        stored_of => $a{stored_of},
        message   => $a{message} // '',
    }, $class;
}

sub count   { scalar @{ $_[0]{dates} } }
sub pattern { $_[0]{pattern} }
sub dates   { @{ $_[0]{dates} } }

# What the list says in place of hits: the search's own message when
# nothing was found, or "" when there are hits.
sub message {
    my ($self) = @_;
    return '' if $self->count;
    return $self->{message};
}

# "1 entry", "12 entries".
sub count_text {
    my ($self) = @_;
    my $n = $self->count;
    return $n == 1 ? '1 entry' : "$n entries";
}

# The date of hit $i (0 is the newest).
sub date { $_[0]{dates}[ $_[1] ] }

# Hit $i: { date, snippet, marks => [[offset, length], ...] }, the marks
# being the searched words' places in the snippet.
sub hit {
    my ($self, $i) = @_;
    my $date = $self->{dates}[$i] // return undef;
    return { date => $date, snippet_of(plain_text($self->{stored_of}->($date)), $self->{pattern}) };
}

# Hits $first .. $first + $n - 1 (fewer at the end of the list).
sub page {
    my ($self, $first, $n) = @_;
    my $last = $first + $n - 1;
    $last = $self->count - 1 if $last >= $self->count;
    return map { $self->hit($_) } $first .. $last;
}

# A stored dream text as it reads, decoded, each run of whitespace one space.
sub plain_text {
    my ($stored) = @_;
    my $text = join '', tagged_text_runs($stored);
    $text =~ s/\s+/ /g;
    $text =~ s/^ //;
    $text =~ s/ \z//;
    return $text;
}

# (snippet => $s, marks => [...]): the text around the first match of
# $pattern, cut at spaces, "…" where it was cut, every match inside marked.
sub snippet_of {
    my ($text, $pattern) = @_;
    my $start = 0;
    if ($pattern && $text =~ $pattern) {
        $start = $-[0] - LEAD;
        $start = 0 if $start < 0;
        # The snippet begins at a word.
        if ($start > 0) {
            my $space = index($text, ' ', $start - 1);
            $start = $space + 1 if $space >= 0 && $space < $-[0];
        }
    }
    my $end = $start + WIDTH;
    if ($end < length $text) {
        my $space = rindex($text, ' ', $end);
        $end = $space if $space > $start;
    } else {
        $end = length $text;
    }
    my $snippet = substr($text, $start, $end - $start);
    my @marks;
    if ($pattern) {
        while ($snippet =~ /$pattern/g) {
            last if $+[0] == $-[0];    # a pattern that matches nothing marks nothing
            push @marks, [$-[0], $+[0] - $-[0]];
        }
    }
    my $lead = $start > 0 ? "\x{2026}" : '';
    $_->[0] += length $lead for @marks;
    $snippet = $lead . $snippet . ($end < length $text ? "\x{2026}" : '');
    return (snippet => $snippet, marks => \@marks);
}

# What a query typed into the search field asks for: ('tag', "#x") when it
# is one tag, ('phrase', 'a b') for text in double quotes, and
# ('words', $query) for anything else.
sub parse_query {
    my ($query) = @_;
    (my $q = $query // '') =~ s/^\s+|\s+\z//g;
    return (tag => $q) if $q =~ /\A#[^\s#]+\z/;
    return (phrase => $1) if $q =~ /\A"(.*\S.*)"\z/s;
    return (words => $q);
}

# The pattern that marks the words of a word search: each index word of
# $words, whole, in any case; undef when $words has none.
sub words_pattern {
    my ($words) = @_;
    my %seen;
    my @words = grep { !short_word($_) && !$seen{$_}++ } map { clean_word($_) } split /\W/u, $words // '';
    return undef unless @words;
    my $alternatives = join '|', map { quotemeta } sort { length $b <=> length $a } @words;
    return qr/(?<!\w)(?:$alternatives)(?!\w)/i;
}

# The pattern that marks a phrase: as its search matches it.
sub phrase_pattern {
    my ($phrase) = @_;
    my ($re) = phrase_regex($phrase);
    return $re;
}

1;
