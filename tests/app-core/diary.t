# Navigation over the entries: ticks, the date list, new entries, deletion
# and leaving searches.
use strict;
use warnings;
use Test::More;
use Noctilog::Diary qw(:state reset_state have_database new_database_state install_database
    set_ticks create_dates initialize_new_dream go_to_date access_dream_state
    push_search_frame push_active_date_frame undo_search_frames delete_entry_state
    top_frame current_date update_text update_interp update_intensity valid_date_key
    note_entry_change differs_with remember_saved_state);
use Noctilog::Dates qw(todays_date);
use Noctilog::OpenDiary;

sub open_diary {
    reset_state();
    install_database({ map { $_ => ["dream $_", '', 3] } @_ }, {}, 'f.db', 'pw');
}

subtest 'set_ticks' => sub {
    my %ticks = (0 => 1, 1 => 1, 10 => 1, 11 => 2, 20 => 2, 21 => 4, 50 => 6, 99 => 11,
                 100 => 10, 101 => 15, 250 => 20, 3650 => 190);
    is set_ticks($_), $ticks{$_}, "$_ entries" for sort { $a <=> $b } keys %ticks;
};

subtest 'new and opened databases' => sub {
    reset_state();
    ok !have_database(), 'none at start-up';
    new_database_state('pw');
    is_deeply \%dreams_bydate, { todays_date() => ['', '', 5] }, 'one empty entry for today';
    is_deeply [@dreaminfo{qw(date db-dirty entry-changed file-name passphrase)}], [todays_date(), 1, 0, '', 'pw'];
    open_diary(qw(20090103 20090101 20090102));
    is_deeply \@dates_inorder, [qw(20090101 20090102 20090103)], 'sorted';
    is current_date(), '20090103', 'opened on the most recent entry';
    ok !$dreaminfo{'db-dirty'}, 'clean';
};

subtest 'the open diary as an object' => sub {
    my $diary = Noctilog::OpenDiary->new;
    reset_state();
    ok !$diary->is_open, 'none at start-up';
    new_database_state('pw');
    ok $diary->is_open && $diary->is_changed, 'a new diary is open and unsaved';
    is_deeply [$diary->passphrase, $diary->file_name, $diary->entry_count], ['pw', '', 1];
    open_diary(qw(20090103 20090101));
    is_deeply [$diary->dates, $diary->file_name], [[qw(20090101 20090103)], 'f.db'], 'dates in order, the file';
    is_deeply $diary->entry('20090101'), ['dream 20090101', '', 3], 'an entry';
    ok $diary->has_entry('20090103') && !$diary->has_entry('20090102'), 'which dates have one';
    ok !$diary->is_changed, 'opened: unchanged';
    update_intensity('20090101', 7);
    note_entry_change('20090101');
    ok $diary->is_changed, 'an entry changed: changed';
};

subtest 'create_dates keeps only dates' => sub {
    open_diary(qw(20090101 20090102));
    $dreams_bydate{''} = ['x', '', 5];
    $dreams_bydate{'garbage'} = ['y', '', 5];
    $dreams_bydate{'20090230'} = ['z', '', 5];
    create_dates(\@dates_inorder);
    is_deeply \@dates_inorder, [qw(20090101 20090102)], 'no key that is no date';
    ok !exists $dreams_bydate{''}, 'the empty key is dropped';
    ok exists $dreams_bydate{garbage}, 'other entries are kept';
    ok valid_date_key('20000229') && !valid_date_key('19000229'), 'leap years';
};

subtest 'new entries go in order' => sub {
    open_diary(qw(20090105 20090110));
    is initialize_new_dream('20090107'), 3, 'middle';
    is initialize_new_dream('20090101'), 4, 'front';
    is initialize_new_dream('20090120'), 5, 'end';
    is_deeply \@dates_inorder, [qw(20090101 20090105 20090107 20090110 20090120)];
    is current_date(), '20090120', 'placed on the new entry';
    is_deeply $dreams_bydate{20090107}, ['', '', 5], 'empty, intensity 5';
    # Five days stepped through create five entries.
    access_dream_state($_) for map { "2009020$_" } 1 .. 5;
    is scalar(grep { /^200902/ } keys %dreams_bydate), 5, 'five empty entries';
    access_dream_state('20090105');
    is current_date(), '20090105', 'an existing date is shown, nothing created';
    is scalar(keys %dreams_bydate), 10;
};

subtest 'going to a date from inside a search' => sub {
    open_diary(qw(20090101 20090102 20090103));
    push_search_frame([qw(20090101 20090103)]);
    ok !access_dream_state('20090103'), 'a date in the search stays in it';
    is current_date(), '20090103';
    ok access_dream_state('20090102'), 'a date outside leaves the search';
    is scalar(@date_stack), 1;
    is current_date(), '20090102';
    push_search_frame(['20090101']);
    access_dream_state('20090201');
    is_deeply \@dates_inorder, [qw(20090101 20090102 20090103 20090201)], 'a new date joins the full list';
};

subtest 'active date and Go Back' => sub {
    open_diary(qw(20090101 20090102 20090103 20090104));
    go_to_date('20090102');
    push_search_frame([qw(20090103 20090104)]);
    push_active_date_frame();
    is scalar(@date_stack), 2, 'the search was left';
    access_dream_state('20090104');
    is current_date(), '20090104';
    is_deeply [undo_search_frames()], [1, 1], 'Go Back pops and disables';
    is current_date(), '20090102', 'back where the user stood before the search';
};

subtest 'deleting entries' => sub {
    open_diary(qw(20090101 20090102 20090103));
    update_text('20090102', ['text', 'unique words', '1.0']);
    go_to_date('20090102');
    $dreaminfo{'entry-changed'} = 1;
    is delete_entry_state(), '20090102';
    ok !$word_date{unique}{20090102}, 'its words left the index';
    ok !$dreaminfo{'entry-changed'} && $dreaminfo{'db-dirty'}, 'edits dropped, dirty';
    is current_date(), '20090103', 'the following entry is shown';
    delete_entry_state();
    is current_date(), '20090101', 'deleting the last shows the new last';

    open_diary(qw(20090101 20090102 20090103 20090104));
    go_to_date('20090104');
    push_search_frame([qw(20090102 20090103)]);
    delete_entry_state();
    is_deeply top_frame()->{range}, ['20090103'], 'the search loses the date';
    is_deeply \@dates_inorder, [qw(20090101 20090103 20090104)], 'so does the full list';
    is $date_stack[0]{place}, 2, 'the lower frame still points at its entry';
    delete_entry_state();
    is scalar(@date_stack), 1, 'an emptied search is closed';
    is current_date(), '20090104';
};

subtest 'write-back' => sub {
    open_diary('20090101');
    update_interp('20090101', ['text', "never indexed\n", '1.0']);
    update_intensity('20090101', 8);
    is_deeply $dreams_bydate{20090101}, ['dream 20090101', 'text<tag>never indexed', 8];
    ok !exists $word_date{indexed}, 'interpretations stay out of the index';
};

subtest 'the changed mark follows content' => sub {
    # Random visits, edits, edits back, deletions and saves through the
    # diary's own functions: the diary is marked changed exactly when an
    # entry differs from the one saved (a visited day left empty is no
    # change), and differs_with sees the entry shown as it would be.
    srand 27;
    my @days = map { 20100100 + $_ } 1 .. 6;
    open_diary(@days[0 .. 2]);
    my $content = sub { my ($e) = @_; join "\0", @{ $e // ['', '', 5] } };
    my %saved = map { $_ => $content->($dreams_bydate{$_}) } keys %dreams_bydate;
    my $differs = sub {
        my ($except) = @_;
        grep { ($_ ne ($except // '')) && $content->($dreams_bydate{$_}) ne ($saved{$_} // $content->()) } @days;
    };
    my $wrong = 0;
    for my $step (1 .. 3000) {
        my $day = $days[rand @days];
        access_dream_state($day);
        my $what = int rand 5;
        if ($what == 0) { update_interp($day, [text => qw(a b)[rand 2], '1.0']) }
        elsif ($what == 1) { update_interp($day, []) }
        elsif ($what == 2) { update_intensity($day, 4 + int rand 3) }
        elsif ($what == 3) { delete_entry_state() }
        else {
            remember_saved_state();
            %saved = map { $_ => $content->($dreams_bydate{$_}) } keys %dreams_bydate;
        }
        note_entry_change($day);
        $wrong++ if ($differs->() ? 1 : 0) != $dreaminfo{'db-dirty'};
        my $probe = ['', '', 4 + int rand 2];
        my $would = $differs->($day) || $content->($probe) ne ($saved{$day} // $content->());
        $wrong++ if ($would ? 1 : 0) != differs_with($day, $probe);
    }
    is $wrong, 0, 'the mark agrees with the content after each of 3000 random steps';
    new_database_state('pw');
    is differs_with(todays_date(), ['', '', 5]), 1, 'a diary never saved is changed';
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
