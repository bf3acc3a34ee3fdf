# The word index read from a database text stays in that text until a set
# is touched (Noctilog::Dump::SetMap). It must read exactly what the general
# reader reads, refuse what it refuses, stay exact through every edit, and
# write back what it holds. NOCTILOG_SEED=N repeats a run.
use strict;
use warnings;
use utf8;
use Test::More;
use Data::Dumper ();
use Noctilog::Dump qw(parse_dump);
use Noctilog::Database qw(database_text parse_database_text);
use Noctilog::OpenDiary;
use Noctilog::WordIndex qw(post_words_to_date delete_words_from_date);
use Noctilog::Search qw(prepare_word_sets);

my $seed = $ENV{NOCTILOG_SEED} // int rand 1e9;
srand $seed;
diag "seed $seed";

my @WORDS = (qw(red car house sea blue dream x7 12 don), 'café', 'naïve', 'ünïcödé', 'long' x 9);

sub random_date { sprintf '%04d%02d%02d', 1990 + int rand 40, 1 + int rand 12, 1 + int rand 28 }

# An index of dated sets, with what else a set may hold: one date, none,
# keys of other widths, keys with quotes and backslashes.
sub random_index {
    my %index;
    for my $w (@WORDS[0 .. rand @WORDS]) {
        $index{$w} = { map { random_date() => 1 } 0 .. rand 30 };
    }
    $index{empty} = {} if rand() < 0.3;
    $index{odd} = { 7 => 1, 20090101 => 1 } if rand() < 0.3;
    $index{"qu'ote"} = { "2009'101" => 1 } if rand() < 0.2;
    $index{'back\\slash'} = { random_date() => 1 } if rand() < 0.3;
    $index{slash} = { random_date() => 1, '200\\1012' => 1 } if rand() < 0.3;
    return \%index;
}

# The tables a path reads, in one canonical text, or its message.
sub outcome {
    my ($text, @opt) = @_;
    my $tables = eval { parse_dump($text, @opt) };
    return 'dies: ' . $@ unless $tables;
    local ($Data::Dumper::Indent, $Data::Dumper::Sortkeys, $Data::Dumper::Useqq) = (0, 1, 1);
    return Data::Dumper::Dumper({ map { $_ => { %{ $tables->{$_} } } } keys %$tables });
}

sub canonical {
    my ($index) = @_;
    return join "\n", map { "$_: " . join(' ', sort keys %{ $index->{$_} }) } sort keys %$index;
}

subtest 'a damaged index reads as the general reader reads it, or not at all' => sub {
    my @bytes = ("'", '\\', ' ', "\n", '1', '2', '}', '{', ',', '=', '>', 'x', "\0", "\xff");
    my ($texts, $read_lazily, $differ) = (0, 0, 0);
    for my $round (1 .. 60) {
        my $text = database_text({ 20090101 => ['', '', 5] }, random_index());
        my $from = index($text, '%main::word_date');
        for (1 .. 40) {
            my $damaged = $text;
            my $at = $from + int rand(length($text) - $from);
            my $r = rand;
            substr($damaged, $at, $r < 0.2 ? 0 : 1) = $r < 0.8 ? $bytes[rand @bytes] : '';
            my $lazy = outcome($damaged, lazy_sets => 1);
            $texts++;
            $read_lazily++ if $lazy !~ /^dies/;
            next if $lazy eq outcome($damaged, general => 1);
            is $lazy, outcome($damaged, general => 1), "the same outcome for\n$damaged" if ++$differ <= 3;
        }
    }
    is $differ, 0, "$texts damaged texts read alike";
    ok $read_lazily > $texts / 10, "$read_lazily of them still a valid text";
};

subtest 'the lazy index stays exact through edits and saves' => sub {
    for my $round (1 .. 40) {
        my $index = random_index();
        my $text = database_text({ 20090101 => ['', '', 5] }, $index);
        my ($dreams, $words) = parse_database_text($text);
        ok tied(%$words), 'the index is read lazily' if $round == 1;
        my $diary = Noctilog::OpenDiary->new;
        $diary->install($dreams, $words, 'x.db', 'pw');
        my $ix = $diary->word_index;
        my %naive = map { $_ => { %{ $index->{$_} } } } keys %$index;
        for my $step (1 .. 30) {
            my $r = rand;
            my $date = random_date();
            my $text = join ' ', map { $WORDS[rand @WORDS] } 0 .. rand 4;
            if ($r < 0.3) {
                post_words_to_date($text, $date, $ix);
                post_words_to_date($text, $date, \%naive);
            } elsif ($r < 0.5) {
                my @known = grep { %{ $naive{$_} } } sort keys %naive or next;
                my $w = $known[rand @known];
                $date = (sort keys %{ $naive{$w} })[0];
                delete_words_from_date("$w $text", $date, $ix);
                delete_words_from_date("$w $text", $date, \%naive);
            } elsif ($r < 0.6) {
                my $w = $WORDS[rand @WORDS];
                is !!exists $ix->{$w}, !!exists $naive{$w}, "round $round: exists $w";
                delete $ix->{$w};
                delete $naive{$w};
            } elsif ($r < 0.7) {
                my ($back) = (parse_database_text(database_text($diary->entries, $ix)))[1];
                is canonical($back), canonical(\%naive), "round $round, step $step: saved and read back";
            } else {
                my $w = $WORDS[rand @WORDS];
                is canonical({ $w => $ix->{$w} // {} }), canonical({ $w => $naive{$w} // {} }),
                    "round $round: the set of $w";
            }
        }
        is canonical(\%$ix), canonical(\%naive), "round $round: the whole index";
        is scalar(keys %$ix), scalar(keys %naive), "round $round: as many words";
    }
};

subtest 'a copy is its own map; the text goes once no set is written from it' => sub {
    my $text = database_text({}, { red => { 20090101 => 1 }, sea => { 20090102 => 1, 20090103 => 1 } });
    my ($dreams, $words) = parse_database_text($text);
    my $diary = Noctilog::OpenDiary->new;
    $diary->install($dreams, $words, 'x.db', 'pw');
    my $ix = $diary->word_index;
    delete $ix->{red};
    ok exists $words->{red}, 'deleting from the installed index leaves the one read';
    $ix->{sea}{20090104} = 1;
    is_deeply [sort keys %{ $ix->{sea} }], [qw(20090102 20090103 20090104)], 'a set made and edited';
    ok length ${ tied(%$ix)->{text} }, 'a set made from the text keeps it (written back from it while unchanged)';
    delete $ix->{sea};
    is ${ tied(%$ix)->{text} }, '', 'with the last such set gone, the installed map let the text go';
    ok length ${ tied(%$words)->{text} }, 'the one read still has it';
    %$ix = ();
    is scalar(keys %$ix), 0, 'cleared';
};

subtest 'a set made from the text is written back from it only while it holds the same' => sub {
    my %sets = (red => { 20090101 => 1, 20090102 => 1 }, sea => { 20090103 => 1 }, sky => { 20090104 => 1 });
    my @edits = (
        ['untouched',               sub { }],
        ['a member swapped',        sub { delete $_[0]{20090101}; $_[0]{20090105} = 1 }],
        ['a value no longer 1',     sub { $_[0]{20090101} = 2 }],
        ['a member added',          sub { $_[0]{20090106} = 1 }],
        ['emptied',                 sub { %{ $_[0] } = () }],
        ['replaced by another set', sub { }, { 20090107 => 1, 20090108 => 1 }],
    );
    for my $e (@edits) {
        my ($name, $edit, $replace) = @$e;
        my ($dreams, $words) = parse_database_text(database_text({}, \%sets));
        my $red = $words->{red};
        $edit->($red);
        $words->{red} = $replace if $replace;
        my %want = (%sets, red => $replace // { %$red });
        my (undef, $back) = parse_database_text(database_text({}, $words));
        is canonical($back), canonical(\%want), "$name: read back as it is in memory";
        is database_text({}, $words), database_text({}, \%want), "$name: the same text as the plain index";
    }
};

subtest 'the common words\' sets are made ahead, the largest first, a few at a time' => sub {
    my @days = map { sprintf '200901%02d', $_ } 1 .. 20;
    my %dreams = map { $_ => ['', '', 5] } @days;
    # A quarter of the 20 days is 5: "few" and "rare" are rare.
    my %index = (all => { map { $_ => 1 } @days }, most => { map { $_ => 1 } @days[0 .. 14] },
                 quarter => { map { $_ => 1 } @days[0 .. 4] }, few => { map { $_ => 1 } @days[0 .. 3] },
                 rare => { $days[7] => 1 });
    my ($dreams, $words) = parse_database_text(database_text(\%dreams, \%index));
    my $diary = Noctilog::OpenDiary->new;
    $diary->install($dreams, $words, 'x.db', 'pw');
    my $ix = $diary->word_index;
    my $map = tied %$ix;
    my @made;
    while (1) {
        my $more = prepare_word_sets($diary, 1);
        push @made, join ' ', sort keys %{ $map->loaded };
        last unless $more;
    }
    is_deeply \@made, ['', 'all', 'all most', 'all most quarter'],
        'a step to list them, then one set a step, the largest first; the rare ones stay in the text';
    ok !prepare_word_sets($diary, 4), 'nothing is left to make';
    is canonical(\%$ix), canonical(\%index), 'the index holds what was written';
    $diary = Noctilog::OpenDiary->new;
    $diary->install(\%dreams, \%index, 'x.db', 'pw');
    ok !prepare_word_sets($diary), 'an index made in memory has nothing to make';
};

done_testing;
