package Noctilog::Search;
# Searches over the dream texts of a diary (a Noctilog::OpenDiary, the
# first argument of each). Each works within the diary's top navigation
# frame's list, so searches nest. Results are returned, not shown: the
# window pushes a frame for a result ($diary->push_search_frame) or shows
# the message. What is made ahead to speed them up is kept in the diary's
# search_work map, so it ends with the diary.
use strict;
use warnings;
use feature 'unicode_strings';
use Noctilog::WordIndex qw(clean_word short_word);
use Exporter 'import';

our @EXPORT_OK = qw(range_word_set search_word_set phrase_regex scan_phrase plain_form
                    search_exact_phrase prepare_plain_texts forget_plain_texts
                    prepare_word_sets forget_word_sets start_preparing_searches);

# The dates of the top frame's list whose dream text holds every index word
# of $words, ascending. With no index word at all, the whole list.
# Frames always hold ascending lists, so narrowing one keeps it sorted; a
# word rarer than the list is walked from its own set instead. A set's
# dates are its keys: testing a key's presence leaves its value unread,
# and values made late in a long run lie scattered over the heap, a cache
# miss each.
sub range_word_set {
    my ($diary, $words, $range) = @_;
    $range //= ($diary->top_frame // { range => [] })->{range};
    my $index = $diary->word_index;
    my $candidates = $range;
    for my $piece (split /\W/u, $words // '') {
        my $w = clean_word($piece);
        next if short_word($w);
        my $set = $index->{$w} || {};
        if (keys(%$set) < _rare_below(scalar @$candidates)) {
            my $in = $candidates == $range ? list_positions($diary, $range) : { map { $_ => 1 } @$candidates };
            $candidates = [sort grep { exists $in->{$_} } keys %$set];
        } else {
            $candidates = [grep { exists $set->{$_} } @$candidates];
        }
        last unless @$candidates;
    }
    return $candidates == $range ? [@$candidates] : $candidates;
}

# A word whose set is smaller than this, for a list of $n dates, is walked
# from its own set; the list is walked for any other.
sub _rare_below { $_[0] / 4 }

# The sets of the common words, made ahead of any search. The sets read
# with a diary stay in its text until first touched (Noctilog::Dump::SetMap),
# and making the set of a word found on most days costs milliseconds: the
# window makes those of every word that is not rare for the whole list while
# it is idle after an open, the largest first, so that no search waits for
# them. prepare_word_sets($diary, $n) makes the next $n (all of them
# without $n) and returns true while some remain; forget_word_sets($diary)
# starts the list again, for a diary just installed. Listing them looks at
# every set of the index (20 ms for ten years), so with $n the first call
# only lists.
sub prepare_word_sets {
    my ($diary, $n) = @_;
    my $work = $diary->search_work;
    my $index = $diary->word_index;
    unless ($work->{sets_to_make}) {
        my $lazy = tied %$index;
        my $sizes = $lazy && $lazy->can('unmade_sizes')
            ? $lazy->unmade_sizes(_rare_below(scalar @{ $diary->dates })) : {};
        $work->{sets_to_make} = [sort { $sizes->{$b} <=> $sizes->{$a} || $a cmp $b } keys %$sizes];
        return 1 if defined $n && @{ $work->{sets_to_make} };
    }
    my $to_make = $work->{sets_to_make};
    $n //= @$to_make;
    while (@$to_make) {
        return 1 if $n-- <= 0;
        my $made = $index->{ shift @$to_make };    # fetching a set makes it
    }
    return 0;
}

sub forget_word_sets {
    my ($diary) = @_;
    delete $diary->search_work->{sets_to_make};
    return;
}

# The work that makes searches as quick right after an open as later, for
# a diary just installed, in steps of a few milliseconds each: the plain
# forms, 50 entries a step, then the common words' sets, 4 a step. Returns
# the two parts in order; each call of a part does one step and returns
# true while that part has more to do.
sub start_preparing_searches {
    my ($diary) = @_;
    forget_plain_texts($diary);
    forget_word_sets($diary);
    return (sub { prepare_plain_texts($diary, 50) }, sub { prepare_word_sets($diary, 4) });
}

# date => its index in @$list. The map of the last list asked for is kept
# (made for the full list once its plain forms are all made), and checked
# against the list's dates joined, a fraction of the map's cost, so a list
# changed since is always seen.
sub list_positions {
    my ($diary, $list) = @_;
    my $work = $diary->search_work;
    my $joined = join "\0", @$list;
    return $work->{positions} if defined $work->{positions_of} && $joined eq $work->{positions_of};
    my %at;
    keys(%at) = @$list;
    @at{@$list} = 0 .. $#$list;
    @$work{qw(positions_of positions)} = ($joined, \%at);
    return \%at;
}

# { dates => [...] } or { message => "Words: '...' not found", none => 1 }
sub search_word_set {
    my ($diary, $words) = @_;
    my $found = range_word_set($diary, $words);
    return { message => "Words: '$words' not found", none => 1 } unless @$found;
    return { dates => $found };
}

# The phrase as a pattern: every run of whitespace matches one or more
# whitespace characters, everything else keeps its pattern meaning; case is
# ignored and "." crosses line ends. Returns (qr, undef) or (undef, error).
sub phrase_regex {
    my ($phrase) = @_;
    (my $p = $phrase // '') =~ s/^\s+|\s+\z//g;
    $p =~ s/\s+/\\s+/g;
    my $re = eval { qr/$p/is };
    return (undef, _clean_error($@)) unless $re;
    return ($re, undef);
}

sub _clean_error {
    my ($e) = @_;
    $e =~ s/ at \S+ line \d+\.?\n?\z//;
    $e =~ s/\s+\z//;
    return $e;
}

# What stands between two words of a phrase in a stored text once the
# stored form's own items are blanked: whitespace and those items. A text
# run's key, index and closing separator are items (the text area stores
# every line as a run of its own), and so is a whole mark; a style's
# tagon/tagoff keeps its words, so a phrase never matches across a style.
# The plain form is the stored text with every match of this pattern,
# leftmost first, taken out; plain_form gives the same text quicker.
my $ITEM = qr/(?:mark<tag>[^<]*<tag>|(?:current|text|anchor|\d+\D\d+)<tag>|<tag>)/i;

# The stored text without its items, as s/$ITEM//g leaves it, in three
# passes the pattern engine can run at the speed of finding "<tag>".
#
# Every match of $ITEM ends at a "<tag>", and every "<tag>" goes: a mark
# takes the separator after "mark", the field behind it (when it holds no
# "<") and the next separator; any other separator takes the key, index
# or nothing that ends the field before it. Those endings never overlap
# (a word ends in a letter, an index in a digit), so the only choice made
# from left to right is which separators marks take: the first pass makes
# it, leaving a NUL where each mark was so that no later ending reaches
# across. The second pass takes every remaining separator with its
# ending; run on the reversed text, its pattern starts with the separator
# itself. A text that holds a NUL of its own takes the pattern as it is.
sub plain_form {
    my ($stored) = @_;
    if (index($stored, "\0") >= 0) {
        (my $text = $stored) =~ s/$ITEM//g;
        return $text;
    }
    my $plain = $stored;
    $plain =~ s/mark<tag>[^<]*<tag>/\0/gi;
    $plain = reverse $plain;
    $plain =~ s/>(?i:gat)<(?:(?i:tnerruc|txet|rohcna)|\d+[^\d\0]\d+)?//g;
    $plain =~ tr/\0//d;
    return scalar reverse $plain;
}

# The dream texts as they read, the stored form's items taken out, kept
# per date beside the stored text they were made from: an entry edited
# since is made again.
sub _plain_text {
    my ($diary, $date, $stored) = @_;
    my $plain = $diary->search_work->{plain} //= {};
    my $kept = $plain->{$date};
    return $kept->[1] if $kept && $kept->[0] eq $stored;
    my $text = plain_form($stored);
    $plain->{$date} = [$stored, $text];
    return $text;
}

# Drops every plain form made so far (their memory with them).
sub forget_plain_texts {
    my ($diary) = @_;
    delete @{ $diary->search_work }{qw(plain next_to_prepare)};
    return;
}

# prepare_plain_texts($diary, $n) makes the plain forms of the next $n entries
# (of all of them without $n), so that a later phrase search only matches;
# returns true while some remain (the next call goes on from there), false
# once the whole list is done. The window makes them all while idle after
# an open, 50 at a time: a tenth of a second for ten years, so that no
# search waits.

sub prepare_plain_texts {
    my ($diary, $n) = @_;
    my $work = $diary->search_work;
    my $dates = $diary->dates;
    my $next = \($work->{next_to_prepare} //= 0);
    if ($$next == 0 && $work->{plain}) {
        my $plain = $work->{plain};
        for my $date (keys %$plain) { delete $plain->{$date} unless $diary->has_entry($date) }
    }
    $n //= @$dates;
    while ($$next < @$dates) {
        return 1 if $n-- <= 0;
        my $date = $dates->[$$next++];
        my $e = $diary->entry($date) or next;
        _plain_text($diary, $date, $e->[0] // '');
    }
    $$next = 0;
    list_positions($diary, $dates);
    return 0;
}

# The candidates whose dream text, as it reads, matches. The stored form's
# own items are taken out, so a phrase (even one with ".") matches across
# the line breaks between runs but never across a style.
sub scan_phrase {
    my ($diary, $re, $candidates, $progress) = @_;
    my @kept;
    my $done = 0;
    for my $date (@$candidates) {
        $progress->($done / @$candidates) if $progress && ++$done % 256 == 0;
        my $e = $diary->entry($date) or next;
        push @kept, $date if _plain_text($diary, $date, $e->[0] // '') =~ $re;
    }
    return \@kept;
}

# { dates => [...] } or { message => ... }, with none => 1 when nothing was
# found. An invalid pattern is reported in the message; nothing else happens.
# progress => sub { my ($fraction) = @_; ... } hears how far it has come.
sub search_exact_phrase {
    my ($diary, $phrase, %opt) = @_;
    my $candidates = range_word_set($diary, $phrase);
    return { message => "Phrase: '$phrase' not found", none => 1 } unless @$candidates;
    (my $trimmed = $phrase) =~ s/^\s+|\s+\z//g;
    my ($re, $error) = phrase_regex($phrase);
    return { message => "Phrase: '$trimmed' is not a valid search expression: $error" }
        unless $re;
    my $kept = scan_phrase($diary, $re, $candidates, $opt{progress});
    return { message => "Phrase: '$trimmed' not found", none => 1 } unless @$kept;
    return { dates => $kept };
}

1;
