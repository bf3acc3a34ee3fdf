package Noctilog::UI::ResultsList;
# The search panel beside the entries: a search field, the count of what
# was found, the list of hits (date and snippet, the searched words in
# bold) and the tags with their counts. It holds its own widgets and knows
# nothing of the diary: it hears a list (Noctilog::SearchResults) or a
# message to show, and tells its owner what the user asked for:
#   on_search => sub { my ($query) = @_ }   Return in the field, a tag chosen
#   on_open   => sub { my ($date) = @_ }    Return or a double click on a hit
use strict;
use warnings;
use Tk;
use Noctilog::UI::ListText;
use Noctilog::Dates qw(format_date_field);

# Hits shown at once; the rest follow in pages of this size as the list
# is scrolled or walked near its end.
use constant PAGE => 50;

sub new {
    my ($class, $parent, %on) = @_;
    my $self = bless { on => \%on, query => '', count_text => '', shown => 0, chosen => undef,
                       list => undef, generation => 0, tags => [] }, $class;
    my $frame = $self->{frame} = $parent->Frame;
    my $title = $frame->Label(-text => 'Search (words, "a phrase" or #tag):', -anchor => 'w')
        ->pack(-fill => 'x');
    # The list reads in the labels' family, not the text widget's fixed font:
    # the labels' own font when it is of normal weight (a font already made
    # costs the start nothing), else one like it.
    my $label_font = $title->cget('-font');
    my @font = ($title->fontActual($label_font, '-family'), $title->fontActual($label_font, '-size'));
    $self->{list_font} = $title->fontActual($label_font, '-weight') eq 'normal'
        ? $label_font : [@font, 'normal'];
    my $field = $self->{field} = $frame->Entry(-textvariable => \$self->{query});
    $field->pack(-fill => 'x');
    $frame->Label(-textvariable => \$self->{count_text}, -anchor => 'w')->pack(-fill => 'x');
    $self->{font} = \@font;
    # Its own scrollbar: the list hears where its view ends (Scrolled would
    # put back its own scroll command).
    my $box = $self->{box} = $frame->Frame->pack(-fill => 'both', -expand => 1);
    $self->{bar} = $box->Scrollbar(-orient => 'vertical')->pack(-side => 'right', -fill => 'y');
    $self->_new_hits;
    $frame->Label(-text => 'Tags:', -anchor => 'w')->pack(-fill => 'x');
    my $tags = $self->{tag_list} = $frame->Scrolled('Listbox', -scrollbars => 'oe', -height => 6,
        -width => 26, -exportselection => 0, -activestyle => 'dotbox',
        -takefocus => 1)->Subwidget('scrolled');
    $tags->parent->pack(-fill => 'x');
    $self->_bind_keys;
    return $self;
}

# A new, empty text for the hits in place of the one before, if any.
# Emptying a text of thousands of tagged lines takes the text widget a
# tenth of a second and more (it keeps count of every tag's toggles as it
# deletes); a text destroyed whole lets them go at once.
sub _new_hits {
    my ($self) = @_;
    my ($box, $bar, $font, $old) = @$self{qw(box bar font hits)};
    my $had_focus = $old && ($box->focusCurrent // 0) == $old;
    my $hits = $self->{hits} = $box->ListText(-wrap => 'word', -width => 26, -font => $self->{list_font},
        -height => 14, -cursor => 'left_ptr', -spacing1 => 2, -spacing3 => 4, -takefocus => 1,
        -yscrollcommand => sub { $bar->set(@_); $self->_near_end($_[1]) });
    $bar->configure(-command => ['yview', $hits]);
    $self->{word_bold} = 0;
    $hits->tagConfigure(message => -lmargin1 => 4);
    $self->_colour_hits;
    $self->_bind_hits;
    $old->destroy if $old;
    $hits->pack(-side => 'left', -fill => 'both', -expand => 1);
    $hits->focus if $had_focus;
    return $hits;
}

# The colours of the look (Noctilog::UI::Theme::colours): the list's
# dates and messages muted, the chosen hit on its own background. The
# widgets' own colours come from the option database.
sub set_colours {
    my ($self, $colours) = @_;
    $self->{colours} = $colours;
    $self->_colour_hits;
}

sub _colour_hits {
    my ($self) = @_;
    my ($hits, $c) = @$self{qw(hits colours)};
    return unless $c;
    $hits->tagConfigure($_ => -foreground => $c->{muted}) for qw(date message);
    $hits->tagConfigure(chosen => -background => $c->{chosen});
}

sub frame      { $_[0]{frame} }
sub field      { $_[0]{field} }
sub hits       { $_[0]{hits} }    # a new text for each list shown
sub tag_list   { $_[0]{tag_list} }
sub count_text { $_[0]{count_text} }
sub chosen     { $_[0]{chosen} }

# The pattern that marks the searched words of the list shown, if any.
sub pattern { $_[0]{list} ? $_[0]{list}->pattern : undef }

# The date of each hit shown, newest first.
sub shown_dates {
    my ($self) = @_;
    my $list = $self->{list} or return ();
    return map { $list->date($_) } 0 .. $self->{shown} - 1;
}

# The text the list shows (the message or the hits), for tests and tools.
sub shown_text { $_[0]{hits}->get('1.0', 'end - 1 char') }

sub _bind_keys {
    my ($self) = @_;
    my ($field, $tags) = @$self{qw(field tag_list)};
    $field->bind('<Return>' => sub { $self->_ask($self->{query}) });
    $field->bind('<KP_Enter>' => sub { $self->_ask($self->{query}) });
    $field->bind('<Down>' => sub { $self->_enter_list });
    my $pick = sub { my ($i) = $tags->curselection; $self->_ask("#$self->{tags}[$i]") if defined $i };
    $tags->bind('<Return>' => $pick);
    $tags->bind('<Double-ButtonPress-1>' => $pick);
    $tags->bind('<Escape>' => sub { $field->focus });
}

sub _bind_hits {
    my ($self) = @_;
    my ($field, $hits) = @$self{qw(field hits)};
    $hits->bind('<Down>' => sub { $self->_choose(($self->{chosen} // -1) + 1); Tk->break });
    $hits->bind('<Up>' => sub { $self->_choose(($self->{chosen} // 1) - 1); Tk->break });
    $hits->bind('<Return>' => sub { $self->_open_chosen; Tk->break });
    $hits->bind('<KP_Enter>' => sub { $self->_open_chosen; Tk->break });
    $hits->bind('<Escape>' => sub { $field->focus; Tk->break });
    $hits->bind('<ButtonPress-1>' => sub { $self->_choose($self->_hit_at_pointer) });
    $hits->bind('<Double-ButtonPress-1>' => sub { $self->_open_chosen if defined $self->_hit_at_pointer });
    # A click in the list's text puts the keys there, though it is read-only.
    $hits->bind('<ButtonRelease-1>' => sub { $hits->focus });
    # The text widget's own Up and Down move the insert mark: ours win.
    $hits->bindtags([$hits, grep { $_ ne $hits->PathName } $hits->bindtags]);
}

sub _ask {
    my ($self, $query) = @_;
    return unless defined $query && $query =~ /\S/;
    $self->{on}{on_search}->($query) if $self->{on}{on_search};
}

# Down from the field: the first hit is chosen and the keys go to the list.
sub _enter_list {
    my ($self) = @_;
    return unless $self->{shown};
    $self->{hits}->focus;
    $self->_choose($self->{chosen} // 0);
}

sub _open_chosen {
    my ($self) = @_;
    my $i = $self->{chosen} // return;
    $self->{on}{on_open}->($self->{list}->date($i)) if $self->{on}{on_open};
}

# Each hit takes two lines of the list, its date and its snippet, so a
# line tells its hit: a tag per hit would make clearing a long list slow
# (the text widget renumbers its tags at each one deleted).
sub _first_line { 2 * $_[0] + 1 }

sub _hit_at_pointer {
    my ($self) = @_;
    return undef unless $self->{shown};
    my ($line) = $self->{hits}->index('current') =~ /^(\d+)\./;
    my $i = int(($line - 1) / 2);
    return $i < $self->{shown} ? $i : undef;
}

sub _choose {
    my ($self, $i) = @_;
    return unless defined $i && $i >= 0;
    $self->show_next_page while $i >= $self->{shown} && $self->{shown} < ($self->{list} ? $self->{list}->count : 0);
    return unless $i < $self->{shown};
    my $hits = $self->{hits};
    $hits->tagRemove(chosen => '1.0', 'end');
    my $line = _first_line($i);
    $hits->tagAdd(chosen => "$line.0", ($line + 2) . '.0');
    $hits->see(($line + 1) . '.0 lineend');
    $hits->see("$line.0");
    $self->{chosen} = $i;
}

# Shows a list of hits: its count, then its first page. The next pages
# follow as the list is scrolled or walked near its end: a list of
# thousands is not kept waiting for the snippets of all.
sub show_list {
    my ($self, $list) = @_;
    $self->_clear;
    $self->{list} = $list;
    $self->{count_text} = $list->count_text;
    return $self->_say($list->message) unless $list->count;
    $self->show_next_page;
}

# The list's view now ends at $last (a fraction of it): near the end, the
# next page is added once the window is idle.
sub _near_end {
    my ($self, $last) = @_;
    my $list = $self->{list} or return;
    return if $last < 0.9 || $self->{shown} >= $list->count || $self->{page_pending}++;
    my $generation = $self->{generation};
    $self->{hits}->afterIdle(sub {
        $self->{page_pending} = 0;
        return unless Tk::Exists($self->{hits}) && $self->{generation} == $generation;
        $self->show_next_page if $self->{shown} < $list->count;
    });
}

# Shows a sentence in place of hits (nothing found, a pattern not valid).
sub show_message {
    my ($self, $message) = @_;
    $self->_clear;
    $self->{count_text} = '';
    $self->_say($message);
}

sub _say {
    my ($self, $message) = @_;
    $self->{hits}->insert('end', $message, 'message');
}

sub _clear {
    my ($self) = @_;
    $self->{generation}++;
    $self->{page_pending} = 0;
    # A page or two goes quicker in place than a text made anew.
    my ($lines) = $self->{hits}->index('end') =~ /^(\d+)/;
    if ($lines > 4 * PAGE) {
        $self->_new_hits;
    } else {
        $self->{hits}->tagRemove($_, '1.0', 'end') for qw(word date chosen message);
        $self->{hits}->delete('1.0', 'end');
    }
    @$self{qw(list shown chosen)} = (undef, 0, undef);
}

sub show_next_page {
    my ($self) = @_;
    my $hits = $self->{hits};
    # The bold of the searched words is made with the first hits a text
    # shows, not at start.
    $hits->tagConfigure(word => -font => [@{ $self->{font} }, 'bold']) unless $self->{word_bold}++;
    for my $hit ($self->{list}->page($self->{shown}, PAGE)) {
        $self->{shown}++;
        my @pieces = (format_date_field($hit->{date}) // $hit->{date}, 'date', "\n", '');
        my ($snippet, $at) = ($hit->{snippet}, 0);
        for my $mark (@{ $hit->{marks} }) {
            my ($from, $length) = @$mark;
            push @pieces, substr($snippet, $at, $from - $at), '',
                substr($snippet, $from, $length), 'word';
            $at = $from + $length;
        }
        push @pieces, substr($snippet, $at) . "\n", '';
        $hits->insert('end', @pieces);
    }
}

# The tags and their counts, most used first.
sub show_tags {
    my ($self, $counts) = @_;
    my @tags = sort { $counts->{$b} <=> $counts->{$a} || $a cmp $b } keys %$counts;
    my @lines = map { "#$_ ($counts->{$_})" } @tags;
    my $tags = $self->{tag_list};
    return if join("\n", @lines) eq join("\n", $tags->get(0, 'end'));
    $self->{tags} = \@tags;
    $tags->delete(0, 'end');
    $tags->insert('end', @lines);
}

# Marks every match of $pattern in a text area with the tag search_hit and
# brings the first into view. Matches may cross the area's runs (a style,
# a line end): the runs are joined, and offsets mapped back to indexes.
sub highlight_in_area {
    my ($area, $pattern) = @_;
    $area->tagRemove(search_hit => '1.0', 'end');
    return unless $pattern;
    my @dump = $area->dump('-text', '1.0', 'end');
    my ($text, @runs) = ('');
    for (my $i = 0; $i < @dump; $i += 3) {
        push @runs, [length $text, $dump[$i + 2]];
        $text .= $dump[$i + 1];
    }
    my $index_of = sub {
        my ($offset) = @_;
        my ($run) = grep { $_->[0] <= $offset } reverse @runs;
        return "$run->[1] + " . ($offset - $run->[0]) . ' chars';
    };
    my $first;
    while ($text =~ /$pattern/g) {
        last if $+[0] == $-[0];
        my ($from, $to) = ($index_of->($-[0]), $index_of->($+[0] - 1) . ' + 1 char');
        $area->tagAdd(search_hit => $from, $to);
        $first //= $from;
    }
    # Its colour is the look's (the window sets it with the other tags).
    $area->tagRaise('search_hit');
    $area->see($first) if defined $first;
    return defined $first;
}

1;
