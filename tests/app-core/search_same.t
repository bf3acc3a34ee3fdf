# The searches give exactly the dates the straightforward algorithms give:
# the word sets applied one after another to the dates shown; every stored
# text rewritten and matched at each phrase search, no cache. Random
# diaries of stored texts with every kind of item, random words and
# phrases taken from them, edits between searches. Half the diaries are
# read back from their database text, as an open reads them (the index
# sets made when first touched), some of their sets made ahead as the
# window does while idle.
use strict;
use warnings;
use Test::More;
use Noctilog::OpenDiary;
use Noctilog::Search qw(range_word_set search_exact_phrase prepare_plain_texts
                        prepare_word_sets);
use Noctilog::Database qw(database_text parse_database_text);
use Noctilog::WordIndex qw(post_words_to_date clean_word short_word);

# The diary searched in this round.
my $diary;

my $seed = $ENV{SEARCH_SEED} // time;
srand $seed;
diag "seed $seed";

# The phrase search as it reads plainly: the candidates from the index,
# then each stored text with its items taken out, matched against the
# phrase's pattern.
sub reference_phrase_search {
    my ($phrase) = @_;
    my $candidates = range_word_set($diary, $phrase);
    return 'none' unless @$candidates;
    (my $p = $phrase) =~ s/^\s+|\s+\z//g;
    $p =~ s/\s+/\\s+/g;
    my $re = eval { qr/$p/is } or return 'invalid';
    my @kept;
    for my $date (@$candidates) {
        my $e = $diary->entry($date) or next;
        (my $text = $e->[0] // '') =~ s/(?:mark<tag>[^<]*<tag>|(?:current|text|anchor|\d+\D\d+)<tag>|<tag>)//gi;
        push @kept, $date if $text =~ $re;
    }
    return @kept ? join(' ', @kept) : 'none';
}

# The word search as it reads plainly: the top frame's dates, narrowed by
# each word that counts to the dates in its set.
sub reference_word_search {
    my ($words) = @_;
    my @dates = @{ $diary->top_frame->{range} };
    for my $piece (split /\W/u, $words) {
        my $w = clean_word($piece);
        next if short_word($w);
        @dates = grep { exists $diary->word_index->{$w}{$_} } @dates;
    }
    return join ' ', @dates;
}

sub new_phrase_search {
    my $r = search_exact_phrase($diary, @_);
    return join ' ', @{ $r->{dates} } if $r->{dates};
    return $r->{message} =~ /not a valid search expression/ ? 'invalid' : 'none';
}

my @vocabulary = qw(red car house Mark mark text TEXT anchor current tag sea blue 12 3 x7 don dream the in);
my @items = ('<tag>', 'text<tag>', 'TEXT<tag>', 'mark<tag>insert<tag>', 'Mark<tag>current<tag>',
             'current<tag>', 'anchor<tag>', '1.0<tag>', '12.34<tag>', '3a4<tag>', 'tagon<tag>bold<tag>',
             'tagoff<tag>bold<tag>', '&rsquo;', "\n", ' ', '  ', "\t", '.', '<', 'bookmark<tag>');

sub random_text {
    my $n = 1 + int rand 25;
    return join '', map {
        rand() < 0.6 ? $vocabulary[rand @vocabulary] . (rand() < 0.5 ? ' ' : '') : $items[rand @items]
    } 1 .. $n;
}

# Queries: single words, neighbouring words of a text with other blanks and
# case, random pairs, patterns, and some that are no valid pattern.
sub random_query {
    my @texts = @_;
    my $r = rand;
    if ($r < 0.4) {
        my $t = $texts[rand @texts];
        my @w = $t =~ /(\w+)/g;
        return $vocabulary[rand @vocabulary] if @w < 2;
        my $i = int rand(@w - 1);
        my $q = join((' ', '  ', "\t")[rand 3], @w[$i, $i + 1]);
        return rand() < 0.3 ? uc $q : $q;
    }
    return $vocabulary[rand @vocabulary] if $r < 0.6;
    return join ' ', map { $vocabulary[rand @vocabulary] } 1 .. 2 + int rand 2 if $r < 0.85;
    return ('red.car', 'r.d', 'red\s*car', 'mark.*sea', 'red (car', '[a-', 'text', ' sea ')[rand 8];
}

my ($searches, $found) = (0, 0);
for my $round (1 .. 40) {
    my %dreams;
    my $days = 5 + int rand 40;
    for my $d (1 .. $days) {
        $dreams{ sprintf '2009%02d%02d', 1 + int(($d - 1) / 28), 1 + ($d - 1) % 28 } = [random_text(), '', 5];
    }
    my %index;
    for my $date (keys %dreams) {
        post_words_to_date(($dreams{$date}[0] =~ s/<tag>/ /gr), $date, \%index);
    }
    my @tables = $round % 2 ? parse_database_text(database_text(\%dreams, \%index)) : (\%dreams, \%index);
    $diary = Noctilog::OpenDiary->new;
    $diary->install(@tables, 'x.db', 'pw');
    prepare_plain_texts($diary, int rand $days) if $round % 3;
    prepare_word_sets($diary, int rand 4) if $round % 4;
    for my $step (1 .. 30) {
        # Edits between searches: a stored text changes under the same date.
        if (rand() < 0.2) {
            my $date = $diary->dates->[rand @{ $diary->dates }];
            $diary->entry($date)->[0] = random_text();
            post_words_to_date(($diary->entry($date)->[0] =~ s/<tag>/ /gr), $date, $diary->word_index);
        }
        prepare_word_sets($diary, 1) if $step % 7 == 0;
        $diary->push_search_frame(range_word_set($diary, $vocabulary[rand @vocabulary]) || [])
            if $step == 15 && @{ range_word_set($diary, 'red') };
        my $q = random_query(map { $_->[0] } values %{ $diary->entries });
        my ($want_words, $got_words) = (reference_word_search($q), join(' ', @{ range_word_set($diary, $q) }));
        is $got_words, $want_words, "round $round, words '$q': same dates" if $want_words ne $got_words;
        my ($want, $got) = (reference_phrase_search($q), new_phrase_search($q));
        $searches++;
        $found++ if $want !~ /^(?:none|invalid)$/;
        next if $want eq $got;
        is $got, $want, "round $round, phrase '$q': same dates";
    }
}
pass "$searches phrase searches gave the same dates ($found found some)";
ok $found > $searches / 4, 'and a fair share of them found entries';

done_testing;
