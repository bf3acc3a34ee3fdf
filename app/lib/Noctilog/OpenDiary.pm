package Noctilog::OpenDiary;
# The diary open in the program: its entries, word index and dates, the
# stack of navigation frames, its file and passphrase, and whether it
# differs from its file. The application owns one ($app->diary); the
# window's parts ask it and change it through its methods. Nothing here
# knows a widget.
#
# A frame is { range => \@dates, place => $i }: the bottom frame's range
# is the diary's own date list (dates()), a search pushes a frame over the
# dates it found, and the entry shown is range[place] of the top frame.
use strict;
use warnings;
use Noctilog::Dates qw(todays_date);
use Noctilog::Diary qw(valid_date_key);
use Noctilog::Intensity qw(empty_entry);

sub new {
    my ($class) = @_;
    return bless {
        entries    => {},    # date key -> [dream, interpretation, intensity]
        words      => {},    # index word -> { date key -> 1 }
        dates      => [],    # every date key with an entry, ascending
        frames     => [],
        file       => '',
        passphrase => '',
        shown      => '',    # the date of the entry shown
        edits      => 0,     # the entry shown has edits not written back
        changed    => 0,     # the diary differs from its file
        open       => 0,
        # The diary is changed exactly when some entry differs from the one
        # last opened or saved, whatever edits led there and back. An
        # entry's saved form is kept when it first changes (date -> [text,
        # interp, intensity], or undef for a date that had none), so an
        # open or a save costs nothing however large the diary; unsaved
        # holds the dates that differ.
        saved      => {},
        unsaved    => {},
        # What the searches make ahead for this diary (Noctilog::Search).
        search     => {},
    }, $class;
}

# True once a diary was begun or opened.
sub is_open { $_[0]{open} }

# date key -> [dream, interpretation, intensity]. The window reads it; the
# methods below change it.
sub entries { $_[0]{entries} }

sub entry {
    my ($diary, $date) = @_;
    return $diary->{entries}{$date};
}

sub has_entry {
    my ($diary, $date) = @_;
    return exists $diary->{entries}{$date} ? 1 : 0;
}

sub entry_count { scalar keys %{ $_[0]{entries} } }

# The stored dream text of $date ('' when it has none).
sub dream_text {
    my ($diary, $date) = @_;
    my $e = $diary->{entries}{$date};
    return $e ? $e->[0] // '' : '';
}

# Every date key with an entry, ascending. The list keeps its identity for
# the diary's life: the bottom frame's range is this list.
sub dates { $_[0]{dates} }

# index word -> { date key -> 1 }: the dream texts' words.
sub word_index { $_[0]{words} }

sub file_name  { $_[0]{file} }
sub passphrase { $_[0]{passphrase} }

# Only the passphrase in memory changes; the next save uses it.
sub set_passphrase {
    my ($diary, $passphrase) = @_;
    $diary->{passphrase} = $passphrase;
    return;
}

# The date of the entry shown ('' when none is).
sub shown_date { $_[0]{shown} }

sub show_date {
    my ($diary, $date) = @_;
    $diary->{shown} = $date // '';
    return;
}

# True while the diary differs from its file (the title's "*").
sub is_changed { $_[0]{changed} ? 1 : 0 }

# True while the entry shown has edits not yet written back.
sub has_edits { $_[0]{edits} ? 1 : 0 }

# The entry shown was edited: it is written back at the next move, and the
# diary counts as changed while $entry_now (the shown entry as it would be
# written back) or another entry differs from the file. Returns the mark.
sub note_edit {
    my ($diary, $entry_now) = @_;
    $diary->{edits} = 1;
    return $diary->{changed} = $diary->differs_with($diary->{shown}, $entry_now);
}

# The edits of the entry shown were written back with write_back (or are
# dropped): the changed mark follows the tables.
sub edits_written {
    my ($diary) = @_;
    $diary->{edits} = 0;
    my $shown = $diary->{shown};
    $diary->note_entry_change($shown) if defined $shown && length $shown;
    return;
}

# The navigation frames, bottom first; read, never change.
sub frames       { $_[0]{frames} }
sub top_frame    { $_[0]{frames}[-1] }
sub bottom_frame { $_[0]{frames}[0] }

# True while a search (or an active date) narrows what is shown.
sub in_search { @{ $_[0]{frames} } > 1 ? 1 : 0 }

# The date at the top frame's place: the entry to show.
sub current_date {
    my ($diary) = @_;
    my $f = $diary->top_frame or return undef;
    return $f->{range}[$f->{place}];
}

# A new diary: one empty entry for today, a fresh stack, changed, no file.
sub begin {
    my ($diary, $passphrase) = @_;
    my $today = todays_date();
    %{ $diary->{entries} } = ($today => empty_entry());
    $diary->_replace_word_index({});
    $diary->create_dates;
    @{ $diary->{frames} } = ({ range => $diary->{dates}, place => 0 });
    $diary->{shown} = $today;
    $diary->{file} = '';
    $diary->{passphrase} = $passphrase if defined $passphrase;
    $diary->{edits} = 0;
    $diary->{open} = 1;
    $diary->remember_saved_state;
    $diary->{changed} = 1;
    return;
}

# An opened database replaces the tables; the most recent entry is shown.
# %opt: unsaved => 1 when the tables are changes to the diary open now
# (a recovery copy of it): what differs is then a change to save.
sub install {
    my ($diary, $dreams, $words, $file, $passphrase, %opt) = @_;
    my $entries = $diary->{entries};
    $diary->_keep_saved($_) for $opt{unsaved} ? keys %{{ %$entries, %$dreams }} : ();
    %$entries = %$dreams;
    $diary->_replace_word_index($words);
    my $dates = $diary->create_dates;
    @{ $diary->{frames} } = ({ range => $dates, place => $#$dates < 0 ? 0 : $#$dates });
    $diary->{passphrase} = $passphrase;
    $diary->{file} = $file;
    $diary->{edits} = 0;
    $diary->{changed} = 0;
    $diary->{shown} = $diary->current_date // '';
    $diary->{open} = 1;
    if ($opt{unsaved}) { $diary->note_entry_change($_) for keys %{ $diary->{saved} } }
    else { $diary->remember_saved_state }
    return;
}

# The word index becomes a copy of $words. An index read lazily stays
# lazy: its copy shares the text its sets stand in instead of making every
# set.
sub _replace_word_index {
    my ($diary, $words) = @_;
    my $index = $diary->{words};
    my $lazy = tied %$words;
    if ($lazy && $lazy->isa('Noctilog::Dump::SetMap')) {
        tie %$index, ref $lazy, $lazy;
    } else {
        untie %$index;
        %$index = %$words;
    }
    return;
}

# The diary was written to $file: that is now what it differs from.
sub saved_as {
    my ($diary, $file) = @_;
    $diary->{file} = $file;
    $diary->{changed} = 0;
    $diary->remember_saved_state;
    return;
}

# What the diary holds now is what its file holds.
sub remember_saved_state {
    my ($diary) = @_;
    %{ $diary->{saved} } = ();
    %{ $diary->{unsaved} } = ();
    return;
}

# The changes are given up (kept elsewhere, or the diary is to be
# replaced): nothing asks to save them any more.
sub forget_changes {
    my ($diary) = @_;
    $diary->{changed} = 0;
    return;
}

# The entry of $date is about to change: its saved form is kept first.
sub _keep_saved {
    my ($diary, $date) = @_;
    my $saved = $diary->{saved};
    return if exists $saved->{$date};
    my $e = $diary->{entries}{$date};
    $saved->{$date} = $e ? [@$e] : undef;
    return;
}

# A date without an entry reads as an empty one: visiting a day adds one,
# which changes nothing worth saving. Texts compare by what they show: a
# cursor moved or a selection made is no change.
my @EMPTY_ENTRY = @{ empty_entry() };

sub _entry_is_saved {
    my ($diary, $date, $entry) = @_;
    my $saved = (exists $diary->{saved}{$date} ? $diary->{saved}{$date} : $diary->{entries}{$date})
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
    my ($diary, $date) = @_;
    if ($diary->_entry_is_saved($date, $diary->{entries}{$date})) { delete $diary->{unsaved}{$date} }
    else { $diary->{unsaved}{$date} = 1 }
    return $diary->{changed} = $diary->differs_with;
}

# 1 when the diary differs from its file: a diary never saved, or an
# entry other than $date changed, or $date's entry would be $entry.
sub differs_with {
    my ($diary, $date, $entry) = @_;
    return 0 unless $diary->{open};
    return 1 unless length($diary->{file} // '');
    return 1 if grep { !defined $date || $_ ne $date } keys %{ $diary->{unsaved} };
    return defined $date && !$diary->_entry_is_saved($date, $entry) ? 1 : 0;
}

# The date list becomes every date key, ascending. Keys that are no date
# cannot be shown, so they stay out of the list; an entry under the empty
# key is dropped altogether. Returns the list.
sub create_dates {
    my ($diary) = @_;
    my $entries = $diary->{entries};
    delete $entries->{''};
    @{ $diary->{dates} } = sort grep { valid_date_key($_) } keys %$entries;
    return $diary->{dates};
}

# The top frame's place becomes the index of $date in its list. Returns
# true when the list holds it.
sub go_to_date {
    my ($diary, $date) = @_;
    my $f = $diary->top_frame or return 0;
    my $range = $f->{range};
    for my $i (0 .. $#$range) {
        if ($range->[$i] eq $date) { $f->{place} = $i; return 1 }
    }
    return 0;
}

# A new empty entry; its date is inserted in order into the top frame's
# list, and shown there. Returns the list's new length.
sub add_entry {
    my ($diary, $date) = @_;
    $diary->_keep_saved($date);
    $diary->{entries}{$date} = empty_entry();
    my $f = $diary->top_frame;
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
    for my $lower (@{ $diary->{frames} }) {
        $lower->{place}++ if $lower != $f && $lower->{range} == $range && $lower->{place} >= $at;
    }
    return scalar @$range;
}

# Pops every frame above the bottom one. Returns true when something popped.
sub leave_searches {
    my ($diary) = @_;
    my $frames = $diary->{frames};
    my $popped = @$frames > 1;
    splice @$frames, 1 if $popped;
    return $popped;
}

# Places the top frame on $date, adding an empty entry when it has none.
# A date outside a narrowed search list first leaves the searches, so it
# is never looked up in (or added to) a list that does not hold every
# date. Returns true when frames were popped.
sub go_to {
    my ($diary, $date) = @_;
    my $left = 0;
    my $f = $diary->top_frame;
    if ($f->{range} != $diary->{dates} && !grep { $_ eq $date } @{ $f->{range} }) {
        $left = $diary->leave_searches;
    }
    return $left if exists $diary->{entries}{$date} && $diary->go_to_date($date);
    $diary->add_entry($date);
    return $left;
}

# A search result: a frame over the dates found, on the oldest of them.
sub push_search_frame {
    my ($diary, $dates) = @_;
    push @{ $diary->{frames} }, { range => [@$dates], place => 0 };
    return $diary->top_frame;
}

# Following an active date: leave the searches, then a frame that shares
# the full list, so "Go Back" returns to the place held before.
sub push_active_date_frame {
    my ($diary) = @_;
    $diary->leave_searches;
    push @{ $diary->{frames} }, { range => $diary->{dates}, place => 0 };
    return $diary->top_frame;
}

# "Go Back": the top frame goes. Returns (disable_back_button, popped).
sub undo_search_frames {
    my ($diary) = @_;
    my $frames = $diary->{frames};
    my $disable = @$frames <= 2 ? 1 : 0;
    return ($disable, 0) if @$frames < 2;
    pop @$frames;
    return ($disable, 1);
}

# Write-back of the dream text: the stored text's words leave the index,
# the new text's words enter it as the writer meets them.
#   update_text($date, \@dump, image_data => sub {...})
sub update_text {
    my ($diary, $date, $dump, %opt) = @_;
    require Noctilog::WordIndex;
    require Noctilog::TaggedText;
    $diary->_keep_saved($date);
    my $index = $diary->{words};
    my $e = $diary->{entries}{$date} //= empty_entry();
    Noctilog::WordIndex::delete_coded_text_from_word_array($e->[0], $date, $index);
    $e->[0] = Noctilog::TaggedText::write_tagged($dump, %opt,
        on_text => sub { Noctilog::WordIndex::post_words_to_date($_[0], $date, $index) });
    return $e->[0];
}

# The interpretation is never indexed.
sub update_interp {
    my ($diary, $date, $dump, %opt) = @_;
    require Noctilog::TaggedText;
    $diary->_keep_saved($date);
    my $e = $diary->{entries}{$date} //= empty_entry();
    $e->[1] = Noctilog::TaggedText::write_tagged($dump, %opt);
    return $e->[1];
}

sub update_intensity {
    my ($diary, $date, $intensity) = @_;
    $diary->_keep_saved($date);
    my $e = $diary->{entries}{$date} //= empty_entry();
    # A number, whatever the widget handed over, so that it is written bare.
    $e->[2] = defined $intensity && $intensity =~ /^-?[0-9]{1,9}\z/ ? 0 + $intensity : $intensity;
    return;
}

# The entry at the top frame's place goes, with its words and its pending
# edits. Every frame loses the date (no frame may keep a date without an
# entry); a search left empty is closed. The place then shows the entry
# that followed, or the new last one. Returns the deleted date.
sub delete_current_entry {
    my ($diary) = @_;
    my $date = $diary->current_date;
    return undef unless defined $date;
    require Noctilog::WordIndex;
    my $frames = $diary->{frames};
    Noctilog::WordIndex::delete_coded_text_from_word_array($diary->{entries}{$date}[0], $date,
        $diary->{words});
    $diary->_keep_saved($date);
    delete $diary->{entries}{$date};
    $diary->{edits} = 0;
    # Lower frames keep pointing at the entry they showed; the top frame
    # keeps its index, which now holds the entry that followed.
    for my $f (@$frames[0 .. $#$frames - 1]) {
        my ($at) = grep { $f->{range}[$_] eq $date } 0 .. $#{ $f->{range} };
        $f->{place}-- if defined $at && $at < $f->{place};
    }
    my %done;
    for my $f (@$frames) {
        my $range = $f->{range};
        next if $done{$range}++;
        if ($range == $diary->{dates}) { $diary->create_dates }
        else { @$range = grep { $_ ne $date } @$range }
    }
    for my $f (@$frames) {
        $f->{place} = $#{ $f->{range} } if $f->{place} > $#{ $f->{range} };
        $f->{place} = 0 if $f->{place} < 0;
    }
    pop @$frames while @$frames > 1 && !@{ $frames->[-1]{range} };
    $diary->note_entry_change($date);
    return $date;
}

# The map Noctilog::Search keeps what it made ahead for this diary in.
sub search_work { $_[0]{search} }

1;
