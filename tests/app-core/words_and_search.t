# The word index through edits, and the searches over it: word sets,
# phrases, nesting and the back button's stack rules.
use strict;
use warnings;
use utf8;
use Test::More;
binmode Test::More->builder->$_, ':encoding(UTF-8)' for qw(output failure_output todo_output);
use Noctilog::OpenDiary;
use Noctilog::WordIndex qw(clean_word short_word post_words_to_date);
use Noctilog::Search qw(range_word_set search_word_set search_exact_phrase);

# A text widget's dump for plain text, or for styled pieces [text, tag].
sub dump_of {
    my @out;
    my $col = 0;
    for my $piece (@_) {
        my ($text, $tag) = ref $piece ? @$piece : ($piece);
        push @out, 'tagon', $tag, "1.$col" if $tag;
        push @out, 'text', $text, "1.$col";
        $col += length $text;
        push @out, 'tagoff', $tag, "1.$col" if $tag;
    }
    return [@out, 'mark', 'insert', "1.$col", 'text', "\n", "1.$col"];
}

# The diary the searches below look in.
my $d;

sub diary_of {
    my (%texts) = @_;
    $d = Noctilog::OpenDiary->new;
    $d->install({ map { $_ => ['', '', 5] } keys %texts }, {}, 'x.db', 'pw');
    $d->update_text($_, dump_of(@{ $texts{$_} })) for keys %texts;
}

subtest 'index words' => sub {
    is clean_word(q{It's."(Don’t)“x”—,:}), 'itsdontx', 'clean_word';
    ok short_word($_), "'$_' is ignored" for ('', ' ', 'a', '7', 'é', 'the', 'in', 'on', 'an', 'that', 'they');
    ok !short_word($_), "'$_' is indexed" for ('ox', 'red', '42', 'théâtre', 'then');
    my %index;
    post_words_to_date("The CAFÉ, house!? red/blue;green-grey don't", '20090101', \%index);
    is_deeply [sort keys %index], [qw(blue café don green grey house red)], 'split at non-word runs';
};

subtest 'edits keep the index exact' => sub {
    diary_of('20090101' => ["dog! cat? fox; owl- yak/emu 'quoted' “smart”"], '20090102' => ['dog house']);
    is_deeply [sort keys %{ $d->word_index->{dog} }], [qw(20090101 20090102)], 'both dates';
    $d->update_text('20090101', dump_of(['emu', 'bold'], ' alone'));
    my @left = grep { $d->word_index->{$_}{20090101} } keys %{ $d->word_index };
    is_deeply [sort @left], [qw(alone emu)], 'words next to ! ? ; - / and quotes all left the index';
    is_deeply [keys %{ $d->word_index->{dog} }], ['20090102'], 'the other date stays';
    $d->update_text('20090102', dump_of(''));
    ok !$d->word_index->{house}{20090102} && !$d->word_index->{dog}{20090102}, 'its words are gone';
};

subtest 'word searches and nesting' => sub {
    diary_of(
        '20090101' => ['the red house'],
        '20090102' => ['a blue house by the sea'],
        '20090103' => ['red car'],
        '20090104' => ['nothing here'],
    );
    is_deeply range_word_set($d, 'the house'), [qw(20090101 20090102)], '"the" is ignored';
    is_deeply range_word_set($d, 'in on the'), [qw(20090101 20090102 20090103 20090104)], 'only ignored words: everything';
    is_deeply range_word_set($d, 'HOUSE,,red'), ['20090101'], 'separators and case';
    is_deeply search_word_set($d, 'unicorn'), { message => "Words: 'unicorn' not found", none => 1 }, 'not found';
    is scalar(@{ $d->frames }), 1, 'and no frame pushed';

    my $place_before = $d->top_frame->{place};
    $d->push_search_frame(search_word_set($d, 'house')->{dates});
    is $d->current_date, '20090101', 'a search shows its oldest entry';
    is_deeply range_word_set($d, 'red'), ['20090101'], 'a second search looks only within the first';
    $d->push_search_frame(range_word_set($d, 'red'));
    is_deeply [$d->undo_search_frames], [0, 1], 'back: pops one, button stays';
    is_deeply $d->top_frame->{range}, [qw(20090101 20090102)], 'the first search again';
    is_deeply [$d->undo_search_frames], [1, 1], 'back: pops the last search, button disabled';
    is $d->top_frame->{place}, $place_before, 'where the user stood before';
    is_deeply [$d->undo_search_frames], [1, 0], 'back on the full list does nothing';
};

subtest 'a rare word is read from its own set, still within the list' => sub {
    diary_of(map { (sprintf('2009%04d', 101 + $_) => [$_ % 20 ? 'blue' : 'red blue']) } 0 .. 39);
    $d->entries->{garbage} = ['red', '', 5];
    $d->word_index->{red}{$_} = 1 for 'garbage', '20091231';
    is_deeply range_word_set($d, 'red'), [qw(20090101 20090121)], 'full list: only its dates, ascending';
    $d->push_search_frame([qw(20090102 20090121 20090130)]);
    is_deeply range_word_set($d, 'red'), ['20090121'], 'narrowed list';
};

subtest 'a rare word follows the list as entries come and go' => sub {
    diary_of(map { (sprintf('2009%04d', 101 + $_) => [$_ % 20 ? 'blue' : 'red blue']) } 0 .. 39);
    is_deeply range_word_set($d, 'red'), [qw(20090101 20090121)], 'before';
    $d->add_entry('20081231');
    $d->update_text('20081231', dump_of('red sky'));
    is_deeply range_word_set($d, 'red'), [qw(20081231 20090101 20090121)], 'a new entry is in the list';
    $d->push_search_frame(range_word_set($d, 'blue'));
    is_deeply range_word_set($d, 'red'), [qw(20090101 20090121)], 'a frame without it';
    $d->undo_search_frames;
    $d->go_to_date('20090101');
    $d->delete_current_entry;
    is_deeply range_word_set($d, 'red'), [qw(20081231 20090121)], 'a deleted entry is gone';
};

subtest 'phrase searches' => sub {
    diary_of(
        '20090101' => ['a red car here'],
        '20090102' => ["a red\n", "car over the line"],
        '20090103' => ['red ', ['car', 'bold'], ' styled'],
        '20090104' => ['the car was red'],
        '20090105' => ["don't stop"],
        '20090106' => ['RED   CAR shouting'],
    );
    is_deeply search_exact_phrase($d, '  red  car '), { dates => [qw(20090101 20090102 20090106)] },
        'blanks, line breaks and case; not across a style or apart';
    is_deeply search_exact_phrase($d, "don't"), { message => "Phrase: 'don't' not found", none => 1 },
        'an apostrophe does not match its stored entity';
    is_deeply search_exact_phrase($d, 'red.car'), { dates => [qw(20090101 20090102)] },
        'pattern characters keep their meaning, "." crosses lines';
    my $bad = search_exact_phrase($d, 'red (car');
    like $bad->{message}, qr/^Phrase: 'red \(car' is not a valid search expression: \S/, 'invalid pattern reported';
    is_deeply search_exact_phrase($d, 'zebra car'), { message => "Phrase: 'zebra car' not found", none => 1 }, 'unknown word';
    $d->push_search_frame([qw(20090103 20090104)]);
    is_deeply search_exact_phrase($d, 'red car'), { message => "Phrase: 'red car' not found", none => 1 }, 'nested in a search';
};

done_testing;
