# The results list and the tags, against plain references: random diaries
# of stored texts (styles, line breaks, entities, tags and near-tags), the
# list of a search checked hit by hit (newest first, every snippet a piece
# of the text as it reads, the searched words marked where they stand and
# nowhere else), the tags of a text read by a character walk, and a tag's
# entries and every tag's count compared with reading every text.
use strict;
use warnings;
use utf8;
use Test::More;
use Noctilog::OpenDiary;
use Noctilog::Search qw(search_word_set search_exact_phrase);
use Noctilog::SearchResults;
use Noctilog::Tags qw(tags_in_text tag_dates tag_counts tag_pattern normal_tag tags_kept);
use Noctilog::WordIndex qw(post_words_to_date);
use Noctilog::TaggedText qw(tagged_text_runs encode_string);

my $seed = $ENV{SEARCH_SEED} // time;
srand $seed;
diag "seed $seed";

# --- the tag rules, case by case --------------------------------------------
my @tag_cases = (
    ['#Lucid dream',            ['lucid'],            'at the start, lower-cased'],
    ['flew #high over',         ['high'],             'after a space'],
    ['(#fly_high), "#Sea"',     ['fly_high', 'sea'],  'after a bracket or quote, "_" kept'],
    ['a #lucid-dream.',         ['lucid-dream'],      '"-" kept, the full stop ends it'],
    ['#tail-- end',             ['tail'],             'trailing "-" dropped'],
    ['x#y and end#no',          [],                   'not inside a word'],
    ['##double',                [],                   'not after another "#"'],
    ['http://host/page#part',   [],                   'not in a URL'],
    ['http://host/#part',       [],                   'not after "/"'],
    ['#42 and #2024',           [],                   'digits alone are no tag'],
    ['#ok#no',                  [],                   'not when another "#" follows'],
    ["#\x{c9}t\x{c9} #\x{e9}t\x{e9}", ["\x{e9}t\x{e9}"], 'letters beyond ASCII, one tag in any case'],
    ["line\n#next",             ['next'],             'after a line break'],
);
for my $case (@tag_cases) {
    my ($text, $want, $name) = @$case;
    is_deeply [tags_in_text($text)], $want, "tags: $name";
}
is normal_tag('#Dream-'), 'dream', 'a tag typed with "#" and a trailing "-" is the same tag';
is normal_tag('#42'), undef, 'and digits alone are none';

# The tags of a text read one character at a time, as the rules say.
my %OPENS = map { $_ => 1 } split //, " \t\n([{\"'\x{2018}\x{201C},;";
sub reference_tags {
    my ($text) = @_;
    my @c = split //, $text;
    my %tags;
    for my $i (0 .. $#c) {
        next unless $c[$i] eq '#' && ($i == 0 || $OPENS{ $c[$i - 1] });
        my $j = $i + 1;
        $j++ while $j < @c && $c[$j] =~ /[\p{L}\p{N}_-]/;
        next if $j < @c && $c[$j] eq '#';
        my $tag = join '', @c[$i + 1 .. $j - 1];
        $tag =~ s/[-_]+\z//;
        $tags{ lc $tag } = 1 if $tag =~ /\p{L}/;
    }
    return sort keys %tags;
}

# --- random diaries ----------------------------------------------------------
my @vocabulary = (qw(red car house sea blue dream owl the in x7 don flying), "caf\x{e9}");
my @pieces = ('#owl', '#Owl', '#sea-blue', '#fly_away', '##owl', 'x#owl', '#42', 'http://h/#owl',
              '#owl#x', '(#dream)', ' ', '  ', "\n", '.', ',', "'", '"');

sub random_plain {
    return join '', map {
        rand() < 0.6 ? $vocabulary[rand @vocabulary] . ' ' : $pieces[rand @pieces]
    } 1 .. 1 + int rand 30;
}

# A text as the text area stores it: runs per line, some styled.
sub stored_form {
    my ($plain) = @_;
    my @lines = split /(?<=\n)/, $plain;
    my $i = 1;
    return join '', map {
        my $run = 'text<tag>' . encode_string($_) . '<tag>' . $i++ . '.0<tag>';
        rand() < 0.3 ? "tagon<tag>bold<tag>$i.0<tag>$run" . "tagoff<tag>bold<tag>$i.1<tag>" : $run
    } @lines;
}

# The diary searched in this round.
my $diary;

sub stored_of { $diary->dream_text($_[0]) }

# Every hit of a list: in order, its snippet a piece of the text, its marks
# where the pattern matches the snippet and nowhere else.
sub check_list {
    my ($list, $want_dates, $pattern, $label) = @_;
    is_deeply [$list->dates], [reverse @$want_dates], "$label: every hit, newest first" or return;
    is $list->count_text, (@$want_dates == 1 ? '1 entry' : @$want_dates . ' entries'), "$label: counted";
    my @page = $list->page(0, 5);
    is scalar @page, (@$want_dates < 5 ? scalar @$want_dates : 5), "$label: the first page";
    for my $n (0 .. $list->count - 1) {
        my $hit = $list->hit($n);
        return fail("$label: hit $n is of $hit->{date}, its date says " . $list->date($n))
            unless $hit->{date} eq ($list->dates)[$n] && $list->date($n) eq $hit->{date};
        my $text = Noctilog::SearchResults::plain_text(stored_of($hit->{date}));
        (my $inner = $hit->{snippet}) =~ s/^\x{2026}|\x{2026}\z//g;
        return fail("$label: '$hit->{snippet}' is not in '$text'") if index($text, $inner) < 0;
        my @want;
        my $lead = $hit->{snippet} =~ /^\x{2026}/ ? 1 : 0;
        while ($inner =~ /$pattern/g) { push @want, [$-[0] + $lead, $+[0] - $-[0]] }
        return fail("$label: marks of '$hit->{snippet}'") unless "@{[map { qq(@$_) } @{ $hit->{marks} }]}" eq "@{[map { qq(@$_) } @want]}";
        # The first match of the text is in the snippet.
        if ($text =~ $pattern) {
            my $first = $&;
            return fail("$label: the first match '$first' is not shown in '$hit->{snippet}'")
                unless @{ $hit->{marks} };
        }
    }
    return 1;
}

my ($lists, $tag_checks) = (0, 0);
for my $round (1 .. 30) {
    my (%dreams, %index);
    my $days = 3 + int rand 40;
    for my $d (1 .. $days) {
        my $date = sprintf '2011%02d%02d', 1 + int(($d - 1) / 28), 1 + ($d - 1) % 28;
        $dreams{$date} = [stored_form(random_plain()), '', 5];
        post_words_to_date(join('', tagged_text_runs($dreams{$date}[0])), $date, \%index);
    }
    $diary = Noctilog::OpenDiary->new;
    $diary->install(\%dreams, \%index, 'x.db', 'pw');
    # Tags read before the edits below, which the count at the end must not trust.
    tag_counts($diary->dates, \&stored_of, tags_kept($diary));
    for my $step (1 .. 10) {
        if (rand() < 0.3) {    # an edit between searches
            my $date = $diary->dates->[rand @{ $diary->dates }];
            $diary->entry($date)->[0] = stored_form(random_plain());
            post_words_to_date(join('', tagged_text_runs($diary->entry($date)->[0])), $date, $diary->word_index);
        }
        my $word = $vocabulary[rand @vocabulary];
        my $pattern = Noctilog::SearchResults::words_pattern($word);
        my $found = search_word_set($diary, $word);
        if ($pattern && $found->{dates}) {
            my $list = Noctilog::SearchResults->new(dates => $found->{dates}, pattern => $pattern,
                stored_of => \&stored_of);
            check_list($list, $found->{dates}, $pattern, "round $round, word '$word'") or last;
            $lists++;
        }
        my @texts = map { Noctilog::SearchResults::plain_text($_->[0]) } values %{ $diary->entries };
        my @w = $texts[rand @texts] =~ /(\w+ \w+)/;
        if (@w) {
            my $phrase = search_exact_phrase($diary, $w[0]);
            my $p = Noctilog::SearchResults::phrase_pattern($w[0]);
            if ($phrase->{dates}) {
                check_list(Noctilog::SearchResults->new(dates => $phrase->{dates}, pattern => $p,
                    stored_of => \&stored_of), $phrase->{dates}, $p, "round $round, phrase '$w[0]'") or last;
                $lists++;
            }
        }

        # Tags: each text's, a tag's entries and every count, against reading it all.
        my (%want_count, %want_dates);
        for my $date (@{ $diary->dates }) {
            my $text = Noctilog::SearchResults::plain_text(stored_of($date));
            my @tags = reference_tags($text);
            my @got = tags_in_text($text);
            is "@got", "@tags", "round $round: the tags of '$text'" if "@got" ne "@tags";
            $want_count{$_}++, push @{ $want_dates{$_} }, $date for @tags;
        }
        # Counted with the tags the diary kept from the rounds before.
        is_deeply tag_counts($diary->dates, \&stored_of, tags_kept($diary)), \%want_count,
            "round $round: every tag counted"
            or last;
        for my $tag (qw(owl sea-blue fly_away dream OWL x)) {
            is_deeply tag_dates($diary, "#$tag", $diary->dates), $want_dates{ lc $tag } || [],
                "round $round: the entries of #$tag" or last;
            $tag_checks++;
        }
    }
}
ok $lists > 100, "$lists result lists checked hit by hit";
ok $tag_checks > 100, "$tag_checks tag look-ups matched reading every text";

# A tag's pattern marks the tag in a text, "#" and all, in any case.
my $text = 'flew (#Owl-) and #owlish, x#owl';
my @marked;
push @marked, substr($text, $-[0], $+[0] - $-[0]) while $text =~ /${\ tag_pattern('owl')}/g;
is_deeply \@marked, ['#Owl-'], 'the tag pattern marks the tag alone';

# What the search field's query asks for.
for my $case (['#Lucid', tag => '#Lucid'], ['  "red car" ', phrase => 'red car'], ['red car', words => 'red car'],
              ['#two tags', words => '#two tags'], ['""', words => '""'], ['"half', words => '"half']) {
    my ($query, @want) = @$case;
    is_deeply [Noctilog::SearchResults::parse_query($query)], \@want, "the query '$query' is a $want[0] search";
}

# A word search with no index word has nothing to mark.
is Noctilog::SearchResults::words_pattern('a the'), undef, 'no pattern without an index word';
my $none = Noctilog::SearchResults->new(dates => [], message => "No entries contain 'zebra'");
is $none->message, "No entries contain 'zebra'", 'nothing found: the list says so';
is $none->count_text, '0 entries', 'and counts none';

done_testing;
