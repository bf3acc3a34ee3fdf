# The open diary: ticks, the date list, new entries, deletion, leaving
# searches and the changed mark.
use strict;
use warnings;
use Test::More;
use Noctilog::Diary qw(set_ticks valid_date_key);
use Noctilog::Dates qw(todays_date);
use Noctilog::OpenDiary;

sub open_diary {
    my $diary = Noctilog::OpenDiary->new;
    $diary->install({ map { $_ => ["dream $_", '', 3] } @_ }, {}, 'f.db', 'pw');
    return $diary;
}

subtest 'set_ticks' => sub {
    my %ticks = (0 => 1, 1 => 1, 10 => 1, 11 => 2, 20 => 2, 21 => 4, 50 => 6, 99 => 11,
                 100 => 10, 101 => 15, 250 => 20, 3650 => 190);
    is set_ticks($_), $ticks{$_}, "$_ entries" for sort { $a <=> $b } keys %ticks;
};

subtest 'new and opened diaries' => sub {
    my $diary = Noctilog::OpenDiary->new;
    ok !$diary->is_open, 'none at start-up';
    $diary->begin('pw');
    is_deeply $diary->entries, { todays_date() => ['', '', 5] }, 'one empty entry for today';
    is_deeply [$diary->shown_date, $diary->is_changed, $diary->has_edits, $diary->file_name,
               $diary->passphrase, $diary->entry_count], [todays_date(), 1, 0, '', 'pw', 1],
        'shown, unsaved, no file';
    $diary = open_diary(qw(20090103 20090101 20090102));
    is_deeply [$diary->dates, $diary->file_name], [[qw(20090101 20090102 20090103)], 'f.db'], 'sorted, the file';
    is $diary->current_date, '20090103', 'opened on the most recent entry';
    is_deeply $diary->entry('20090101'), ['dream 20090101', '', 3], 'an entry';
    ok $diary->has_entry('20090103') && !$diary->has_entry('20090104'), 'which dates have one';
    ok !$diary->is_changed, 'opened: unchanged';
    $diary->update_intensity('20090101', 7);
    $diary->note_entry_change('20090101');
    ok $diary->is_changed, 'an entry changed: changed';
};

subtest 'two diaries share nothing' => sub {
    # Everything a diary holds is its own: the tables, the frames, the
    # changed mark and what searches made ahead for it.
    my ($one, $two) = (open_diary('20090101'), open_diary('20090101'));
    $one->update_text('20090101', ['text', 'lonely words', '1.0']);
    $one->note_entry_change('20090101');
    $one->push_search_frame(['20090101']);
    require Noctilog::Search;
    Noctilog::Search::prepare_plain_texts($one);
    ok $one->is_changed && !$two->is_changed, 'the changed mark';
    is_deeply [$two->entry('20090101'), $two->word_index], [['dream 20090101', '', 3], {}],
        'the entry and the index';
    is_deeply [scalar @{ $one->frames }, scalar @{ $two->frames }], [2, 1], 'the frames';
    is_deeply Noctilog::Search::search_exact_phrase($two, 'lonely'),
        { message => "Phrase: 'lonely' not found", none => 1 }, 'the plain forms made for searches';
};

subtest 'create_dates keeps only dates' => sub {
    my $diary = open_diary(qw(20090101 20090102));
    my $entries = $diary->entries;
    $entries->{''} = ['x', '', 5];
    $entries->{'garbage'} = ['y', '', 5];
    $entries->{'20090230'} = ['z', '', 5];
    $diary->create_dates;
    is_deeply $diary->dates, [qw(20090101 20090102)], 'no key that is no date';
    ok !exists $entries->{''}, 'the empty key is dropped';
    ok exists $entries->{garbage}, 'other entries are kept';
    ok valid_date_key('20000229') && !valid_date_key('19000229'), 'leap years';
};

subtest 'new entries go in order' => sub {
    my $diary = open_diary(qw(20090105 20090110));
    is $diary->add_entry('20090107'), 3, 'middle';
    is $diary->add_entry('20090101'), 4, 'front';
    is $diary->add_entry('20090120'), 5, 'end';
    is_deeply $diary->dates, [qw(20090101 20090105 20090107 20090110 20090120)];
    is $diary->current_date, '20090120', 'placed on the new entry';
    is_deeply $diary->entry(20090107), ['', '', 5], 'empty, intensity 5';
    # Five days stepped through create five entries.
    $diary->go_to($_) for map { "2009020$_" } 1 .. 5;
    is scalar(grep { /^200902/ } keys %{ $diary->entries }), 5, 'five empty entries';
    $diary->go_to('20090105');
    is $diary->current_date, '20090105', 'an existing date is shown, nothing created';
    is $diary->entry_count, 10;
};

subtest 'going to a date from inside a search' => sub {
    my $diary = open_diary(qw(20090101 20090102 20090103));
    $diary->push_search_frame([qw(20090101 20090103)]);
    ok !$diary->go_to('20090103'), 'a date in the search stays in it';
    is $diary->current_date, '20090103';
    ok $diary->go_to('20090102'), 'a date outside leaves the search';
    ok !$diary->in_search;
    is $diary->current_date, '20090102';
    $diary->push_search_frame(['20090101']);
    $diary->go_to('20090201');
    is_deeply $diary->dates, [qw(20090101 20090102 20090103 20090201)], 'a new date joins the full list';
};

subtest 'active date and Go Back' => sub {
    my $diary = open_diary(qw(20090101 20090102 20090103 20090104));
    $diary->go_to_date('20090102');
    $diary->push_search_frame([qw(20090103 20090104)]);
    $diary->push_active_date_frame;
    is scalar(@{ $diary->frames }), 2, 'the search was left';
    $diary->go_to('20090104');
    is $diary->current_date, '20090104';
    is_deeply [$diary->undo_search_frames], [1, 1], 'Go Back pops and disables';
    is $diary->current_date, '20090102', 'back where the user stood before the search';
};

subtest 'deleting entries' => sub {
    my $diary = open_diary(qw(20090101 20090102 20090103));
    $diary->update_text('20090102', ['text', 'unique words', '1.0']);
    $diary->go_to_date('20090102');
    $diary->show_date('20090102');
    $diary->note_edit(['', '', 5]);
    is $diary->delete_current_entry, '20090102';
    ok !$diary->word_index->{unique}{20090102}, 'its words left the index';
    ok !$diary->has_edits && $diary->is_changed, 'edits dropped, changed';
    is $diary->current_date, '20090103', 'the following entry is shown';
    $diary->delete_current_entry;
    is $diary->current_date, '20090101', 'deleting the last shows the new last';

    $diary = open_diary(qw(20090101 20090102 20090103 20090104));
    $diary->go_to_date('20090104');
    $diary->push_search_frame([qw(20090102 20090103)]);
    $diary->delete_current_entry;
    is_deeply $diary->top_frame->{range}, ['20090103'], 'the search loses the date';
    is_deeply $diary->dates, [qw(20090101 20090103 20090104)], 'so does the full list';
    is $diary->bottom_frame->{place}, 2, 'the lower frame still points at its entry';
    $diary->delete_current_entry;
    ok !$diary->in_search, 'an emptied search is closed';
    is $diary->current_date, '20090104';
};

subtest 'write-back' => sub {
    my $diary = open_diary('20090101');
    $diary->update_interp('20090101', ['text', "never indexed\n", '1.0']);
    $diary->update_intensity('20090101', 8);
    is_deeply $diary->entry(20090101), ['dream 20090101', 'text<tag>never indexed', 8];
    ok !exists $diary->word_index->{indexed}, 'interpretations stay out of the index';
};

subtest 'the changed mark follows content' => sub {
    # Random visits, edits, edits back, deletions and saves through the
    # diary's own functions: the diary is marked changed exactly when an
    # entry differs from the one saved (a visited day left empty is no
    # change), and differs_with sees the entry shown as it would be.
    srand 27;
    my @days = map { 20100100 + $_ } 1 .. 6;
    my $diary = open_diary(@days[0 .. 2]);
    my $entries = $diary->entries;
    my $content = sub { my ($e) = @_; join "\0", @{ $e // ['', '', 5] } };
    my %saved = map { $_ => $content->($entries->{$_}) } keys %$entries;
    my $differs = sub {
        my ($except) = @_;
        grep { ($_ ne ($except // '')) && $content->($entries->{$_}) ne ($saved{$_} // $content->()) } @days;
    };
    my $wrong = 0;
    for my $step (1 .. 3000) {
        my $day = $days[rand @days];
        $diary->go_to($day);
        my $what = int rand 5;
        if ($what == 0) { $diary->update_interp($day, [text => qw(a b)[rand 2], '1.0']) }
        elsif ($what == 1) { $diary->update_interp($day, []) }
        elsif ($what == 2) { $diary->update_intensity($day, 4 + int rand 3) }
        elsif ($what == 3) { $diary->delete_current_entry }
        else {
            $diary->saved_as('f.db');
            %saved = map { $_ => $content->($entries->{$_}) } keys %$entries;
        }
        $diary->note_entry_change($day);
        $wrong++ if ($differs->() ? 1 : 0) != $diary->is_changed;
        my $probe = ['', '', 4 + int rand 2];
        my $would = $differs->($day) || $content->($probe) ne ($saved{$day} // $content->());
        $wrong++ if ($would ? 1 : 0) != $diary->differs_with($day, $probe);
    }
    is $wrong, 0, 'the mark agrees with the content after each of 3000 random steps';
    $diary->begin('pw');
    is $diary->differs_with(todays_date(), ['', '', 5]), 1, 'a diary never saved is changed';
};

subtest 'dates typed and shown' => sub {
    require Noctilog::Dates;
    require POSIX;
    my $yesterday = POSIX::strftime('%Y%m%d', localtime(time - 86400));
    my %typed = ('2009-05-14' => '20090514', 'May 14 2009' => '20090514', 'yesterday' => $yesterday,
                 'no such day' => undef, '' => undef, '2009-02-30' => undef);
    is Noctilog::Dates::parse_date_key($_), $typed{$_}, "'$_'" for sort keys %typed;
    is Noctilog::Dates::format_date_field('20090514'), 'Thursday, May 14 2009', 'field text';
    is Noctilog::Dates::format_date_field('20090505'), 'Tuesday, May  5 2009', 'day padded with a blank';
    # The date library reads as the reference, over keys that are days and
    # keys that are not (month 13, day 0, Feb 29 of years that are not leap).
    require Date::Manip::Date;
    my $reference = Date::Manip::Date->new;
    srand 28;
    my @keys = ('16000229', '17000229', '19000229', '20000229', '20240229', '20230229', '20231231', '20230100',
                map { sprintf '%04d%02d%02d', 1000 + int rand 9000, int rand 14, int rand 33 } 1 .. 3000);
    my @wrong;
    for my $key (@keys) {
        my $d = $reference->new_date;
        my $want = $d->parse_date($key) ? undef : $d->printf('%A, %b %e %Y');
        my $got = Noctilog::Dates::format_date_field($key);
        push @wrong, "$key: " . ($got // 'undef') . ' against ' . ($want // 'undef') if ($got // '') ne ($want // '');
    }
    is_deeply \@wrong, [], 'the date field text of ' . @keys . ' keys agrees with the date library';
    is Noctilog::Dates::format_date_field($_), undef, "'$_' is no date" for '2009051', '2009-05-14', 'abcdefgh';
};

done_testing;
