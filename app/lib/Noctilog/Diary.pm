package Noctilog::Diary;
# The diary's shared state and the display-free part of moving between
# entries. The window reaches the tables by importing them:
#   use Noctilog::Diary qw(%dreams_bydate %word_date @dates_inorder
#                          @date_stack %dreaminfo);
# They are package variables of this module, so every importer sees the same
# tables; replace their contents, never rebind them.
use strict;
use warnings;
use Noctilog::Dates qw(todays_date);
use Noctilog::Intensity qw(empty_entry intensity_names);
use Exporter 'import';

our (%dreams_bydate, %word_date, @dates_inorder, @date_stack, %dreaminfo);

our @EXPORT_OK = qw(
    %dreams_bydate %word_date @dates_inorder @date_stack %dreaminfo
    @DREAMINFO_FIELDS @dream_description_array
    have_database reset_state valid_date_key
    set_ticks create_dates top_frame bottom_frame current_date entry
    new_database_state install_database
    go_to_date initialize_new_dream access_dream_state leave_searches
    push_search_frame push_active_date_frame undo_search_frames
    update_text update_interp update_intensity delete_entry_state
    remember_saved_state note_entry_change differs_with
);
our %EXPORT_TAGS = (state => [qw(%dreams_bydate %word_date @dates_inorder @date_stack
                                 %dreaminfo)]);

# dreaminfo's fields, in their order.
our @DREAMINFO_FIELDS = qw(file-name date entry-changed db-dirty passphrase);

# Intensity descriptions, indexed by an entry's intensity (element 2); kept
# for code written against this name, their home is Noctilog::Intensity.
our @dream_description_array = intensity_names();

my $have_database = 0;

# The diary is changed exactly when some entry differs from the one last
# opened or saved, whatever edits led there and back. An entry's saved form
# is kept when it first changes (date -> [text, interp, intensity], or
# undef for a date that had none), so an open or a save costs nothing
# however large the diary; %unsaved_dates holds the dates that differ.
my %saved_entries;
my %unsaved_dates;

# The start-up state: no database, an empty stack.
sub reset_state {
    %dreams_bydate = ();
    %word_date = ();
    @dates_inorder = ();
    @date_stack = ();
    %dreaminfo = map { $_ => '' } @DREAMINFO_FIELDS;
    $dreaminfo{'entry-changed'} = 0;
    $dreaminfo{'db-dirty'} = 0;
    $have_database = 0;
    remember_saved_state();
    return;
}

# What the diary holds now is what its file holds (after an open or a
# save).
sub remember_saved_state {
    %saved_entries = ();
    %unsaved_dates = ();
    return;
}

# The entry of $date is about to change: its saved form is kept first.
sub _keep_saved {
    my ($date) = @_;
    return if exists $saved_entries{$date};
    my $e = $dreams_bydate{$date};
    $saved_entries{$date} = $e ? [@$e] : undef;
    return;
}

# A date without an entry reads as an empty one: visiting a day adds one,
# which changes nothing worth saving. Texts compare by what they show: a
# cursor moved or a selection made is no change.
my @EMPTY_ENTRY = @{ empty_entry() };

sub _entry_is_saved {
    my ($date, $entry) = @_;
    my $saved = (exists $saved_entries{$date} ? $saved_entries{$date} : $dreams_bydate{$date})
        // \@EMPTY_ENTRY;
    $entry //= \@EMPTY_ENTRY;
    return 0 if ($entry->[2] // '') ne ($saved->[2] // '');
    require Noctilog::TaggedText;
    for my $i (0, 1) {
        my ($now, $then) = ($entry->[$i] // '', $saved->[$i] // '');
        next if $now eq $then;
        return 0 if Noctilog::TaggedText::tagged_content($now) ne Noctilog::TaggedText::tagged_content($then);
    }
    return 1;
}

# The entry of $date in the tables was written (or removed): the diary's
# changed mark follows. Returns the mark.
sub note_entry_change {
    my ($date) = @_;
    if (_entry_is_saved($date, $dreams_bydate{$date})) { delete $unsaved_dates{$date} }
    else { $unsaved_dates{$date} = 1 }
    return $dreaminfo{'db-dirty'} = differs_with();
}

# 1 when the diary differs from its file: a diary never saved, or an
# entry other than $date changed, or $date's entry would be $entry.
sub differs_with {
    my ($date, $entry) = @_;
    return 0 unless $have_database;
    return 1 unless length($dreaminfo{'file-name'} // '');
    return 1 if grep { !defined $date || $_ ne $date } keys %unsaved_dates;
    return defined $date && !_entry_is_saved($date, $entry) ? 1 : 0;
}

sub have_database { $have_database }

# A date key is eight digits naming a real calendar day.
sub valid_date_key {
    my ($key) = @_;
    return 0 unless defined $key && $key =~ /^(\d{4})(\d\d)(\d\d)\z/a;
    my ($y, $m, $d) = ($1, $2, $3);
    return 0 if $m < 1 || $m > 12 || $d < 1;
    my @len = (31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31);
    my $leap = ($y % 4 == 0 && $y % 100 != 0) || $y % 400 == 0;
    return $d <= ($m == 2 && $leap ? 29 : $len[$m - 1]) ? 1 : 0;
}

# Tick interval for a scale over $n entries.
sub set_ticks {
    my ($n) = @_;
    return 1 if $n < 11;
    return 2 if $n <= 20;
    return _ceil_div($n, 10) + 1 if $n <= 99;
    return (_ceil_div($n, 100) + 1) * 5;
}

sub _ceil_div { my ($a, $b) = @_; return int(($a + $b - 1) / $b) }

# create_dates(\@list): the list becomes every date key, ascending. Keys that
# are no date cannot be shown, so they stay out of the list; an entry under
# the empty key is dropped altogether.
sub create_dates {
    my ($list) = @_;
    $list //= \@dates_inorder;
    delete $dreams_bydate{''};
    @$list = sort grep { valid_date_key($_) } keys %dreams_bydate;
    return $list;
}

sub top_frame    { $date_stack[-1] }
sub bottom_frame { $date_stack[0] }

# The date of the entry shown: range[place] of the top frame.
sub current_date {
    my $f = top_frame() or return undef;
    return $f->{range}[$f->{place}];
}

sub entry { $dreams_bydate{$_[0]} }

# New database: one empty entry for today, a fresh stack, dirty, no file.
sub new_database_state {
    my ($passphrase) = @_;
    my $today = todays_date();
    %dreams_bydate = ($today => empty_entry());
    %word_date = ();
    create_dates(\@dates_inorder);
    @date_stack = ({ range => \@dates_inorder, place => 0 });
    $dreaminfo{date} = $today;
    $dreaminfo{'entry-changed'} = 0;
    $dreaminfo{'db-dirty'} = 1;
    $dreaminfo{'file-name'} = '';
    $dreaminfo{passphrase} = $passphrase if defined $passphrase;
    $have_database = 1;
    remember_saved_state();
    return;
}

# An opened database replaces the tables; the most recent entry is shown.
# %opt: unsaved => 1 when the tables are changes to the diary open now
# (a recovery copy of it): what differs is then a change to save.
sub install_database {
    my ($dreams, $words, $file, $passphrase, %opt) = @_;
    _keep_saved($_) for $opt{unsaved} ? keys %{{ %dreams_bydate, %$dreams }} : ();
    %dreams_bydate = %$dreams;
    _replace_word_index($words);
    create_dates(\@dates_inorder);
    @date_stack = ({ range => \@dates_inorder, place => $#dates_inorder < 0 ? 0 : $#dates_inorder });
    $dreaminfo{passphrase} = $passphrase;
    $dreaminfo{'file-name'} = $file;
    $dreaminfo{'entry-changed'} = 0;
    $dreaminfo{'db-dirty'} = 0;
    $dreaminfo{date} = current_date() // '';
    $have_database = 1;
    if ($opt{unsaved}) { note_entry_change($_) for keys %saved_entries }
    else { remember_saved_state() }
    return;
}

# word_date becomes a copy of $words. An index read lazily stays lazy: its
# copy shares the text its sets stand in instead of making every set.
sub _replace_word_index {
    my ($words) = @_;
    my $lazy = tied %$words;
    if ($lazy && $lazy->isa('Noctilog::Dump::SetMap')) {
        tie %word_date, ref $lazy, $lazy;
    } else {
        untie %word_date;
        %word_date = %$words;
    }
    return;
}

# place of the top frame becomes the index of the date in its list.
sub go_to_date {
    my ($date) = @_;
    my $f = top_frame() or return;
    my $range = $f->{range};
    for my $i (0 .. $#$range) {
        if ($range->[$i] eq $date) { $f->{place} = $i; return 1 }
    }
    return 0;
}

# A new empty entry; its date is inserted in order into the top frame's list.
# Returns the list's new length (the window sets its scale from it).
sub initialize_new_dream {
    my ($date) = @_;
    _keep_saved($date);
    $dreams_bydate{$date} = empty_entry();
    my $f = top_frame();
    my $range = $f->{range};
    my $at = @$range;
    if (@$range && $date lt $range->[-1]) {
        for my $i (0 .. $#$range) {
            if ($range->[$i] gt $date) { $at = $i; last }
        }
    }
    splice @$range, $at, 0, $date;
    $f->{place} = $at;
    # A lower frame over the same list (the one "Go Back" returns to) keeps
    # pointing at the entry it showed.
    for my $lower (@date_stack) {
        $lower->{place}++ if $lower != $f && $lower->{range} == $range && $lower->{place} >= $at;
    }
    return scalar @$range;
}

# Pops every frame above the bottom one. Returns true when something popped.
sub leave_searches {
    my $popped = @date_stack > 1;
    splice @date_stack, 1 if $popped;
    return $popped;
}

# The navigation part of access_dream. A date outside a narrowed search
# list first leaves the searches, so it is never looked up in (or added to)
# a list that does not hold every date. Returns true when frames were popped.
sub access_dream_state {
    my ($date) = @_;
    my $left = 0;
    my $f = top_frame();
    if ($f->{range} != \@dates_inorder && !grep { $_ eq $date } @{ $f->{range} }) {
        $left = leave_searches();
    }
    if (exists $dreams_bydate{$date} && go_to_date($date)) {
        return $left;
    }
    initialize_new_dream($date);
    return $left;
}

# A search result: a frame over the dates found, on the oldest of them.
sub push_search_frame {
    my ($dates) = @_;
    push @date_stack, { range => [@$dates], place => 0 };
    return top_frame();
}

# Following an active date: leave the searches, then a frame that shares the
# full list, so "Go Back" returns to the place held before.
sub push_active_date_frame {
    leave_searches();
    push @date_stack, { range => \@dates_inorder, place => 0 };
    return top_frame();
}

# The stack part of undo_search. Returns (disable_back_button, popped).
sub undo_search_frames {
    my $disable = @date_stack <= 2 ? 1 : 0;
    return ($disable, 0) if @date_stack < 2;
    pop @date_stack;
    return ($disable, 1);
}

# Write-back of the dream text: the stored text's words leave the index, the
# new text's words enter it as the writer meets them.
#   update_text($date, \@dump, image_data => sub {...})
sub update_text {
    my ($date, $dump, %opt) = @_;
    require Noctilog::WordIndex;
    require Noctilog::TaggedText;
    _keep_saved($date);
    my $e = $dreams_bydate{$date} //= empty_entry();
    Noctilog::WordIndex::delete_coded_text_from_word_array($e->[0], $date);
    $e->[0] = Noctilog::TaggedText::write_tagged($dump, %opt,
        on_text => sub { Noctilog::WordIndex::post_words_to_date($_[0], $date) });
    return $e->[0];
}

# The interpretation is never indexed.
sub update_interp {
    my ($date, $dump, %opt) = @_;
    require Noctilog::TaggedText;
    _keep_saved($date);
    my $e = $dreams_bydate{$date} //= empty_entry();
    $e->[1] = Noctilog::TaggedText::write_tagged($dump, %opt);
    return $e->[1];
}

sub update_intensity {
    my ($date, $intensity) = @_;
    _keep_saved($date);
    my $e = $dreams_bydate{$date} //= empty_entry();
    # A number, whatever the widget handed over, so that it is written bare.
    $e->[2] = defined $intensity && $intensity =~ /^-?[0-9]{1,9}\z/ ? 0 + $intensity : $intensity;
    return;
}

# The state part of delete_dream: the entry at the top frame's place goes,
# with its words and its pending edits. Every frame loses the date (no frame
# may keep a date without an entry); a search left empty is closed. The place
# then shows the entry that followed, or the new last one.
# Returns the deleted date.
sub delete_entry_state {
    my $date = current_date();
    return undef unless defined $date;
    require Noctilog::WordIndex;
    Noctilog::WordIndex::delete_coded_text_from_word_array($dreams_bydate{$date}[0], $date);
    _keep_saved($date);
    delete $dreams_bydate{$date};
    $dreaminfo{'entry-changed'} = 0;
    # Lower frames keep pointing at the entry they showed; the top frame
    # keeps its index, which now holds the entry that followed.
    for my $f (@date_stack[0 .. $#date_stack - 1]) {
        my ($at) = grep { $f->{range}[$_] eq $date } 0 .. $#{ $f->{range} };
        $f->{place}-- if defined $at && $at < $f->{place};
    }
    my %done;
    for my $f (@date_stack) {
        my $range = $f->{range};
        next if $done{$range}++;
        if ($range == \@dates_inorder) { create_dates($range) }
        else { @$range = grep { $_ ne $date } @$range }
    }
    for my $f (@date_stack) {
        $f->{place} = $#{ $f->{range} } if $f->{place} > $#{ $f->{range} };
        $f->{place} = 0 if $f->{place} < 0;
    }
    pop @date_stack while @date_stack > 1 && !@{ $date_stack[-1]{range} };
    note_entry_change($date);
    return $date;
}

reset_state();

1;
