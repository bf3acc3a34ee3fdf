package Noctilog::UI::SearchFlows;
# The search dialogs, the search panel's field and list, the back button,
# active quotes and active dates.
use strict;
use warnings;
use Tk;
use Noctilog::Search ();
use Noctilog::UI::ResultsList;
use Noctilog::Dates qw(parse_date_key);
use Noctilog::UI::Busy qw(while_busy);

sub _ask_search {
    my ($app, $title) = @_;
    my $typed = '';
    my $answer = $app->ask_text(title => $title, textref => \$typed, width => 50);
    return if !defined $answer || $answer ne 'OK';
    return $typed;
}

sub rescan_button {
    my ($app) = @_;
    return unless $app->has_database;
    my $words = $app->_ask_search('Enter Search Words');
    return unless defined $words;
    $app->search_word_set($words);
}

sub search_exact_phrase_button {
    my ($app) = @_;
    return unless $app->has_database;
    my $phrase = $app->_ask_search('Enter phrase');
    return unless defined $phrase;
    $app->search_exact_phrase($phrase);
}

sub search_word_set {
    my ($app, $words) = @_;
    $app->_show_result(while_busy($app, 'Searching',
        sub { Noctilog::Search::search_word_set($app->diary, $words) }), words => $words);
}

sub search_exact_phrase {
    my ($app, $phrase) = @_;
    $app->_show_result(while_busy($app, 'Searching',
        sub { Noctilog::Search::search_exact_phrase($app->diary, $phrase, progress => $_[0]) }),
        phrase => $phrase);
}

# The entries carrying a tag, within the entries shown.
sub search_tag {
    my ($app, $tag) = @_;
    my $diary = $app->diary;
    require Noctilog::Tags;
    my $found = Noctilog::Tags::tag_dates($diary, $tag, $diary->top_frame->{range});
    $app->_show_result(@$found ? { dates => $found } : { none => 1 }, tag => $tag);
}

# The diary as the search panel reads it: every date, ascending, and the
# stored dream text of a date.
sub _diary_texts {
    my ($app) = @_;
    my $diary = $app->diary;
    return ($diary->dates, sub { $diary->dream_text($_[0]) });
}

# The search panel beside the entries; its owner wires it to the window.
# Its tags follow the diary's writes, its results the diary in the window.
sub build_search_panel {
    my ($app, $parent) = @_;
    $app->follow(entries_written => sub { $app->tags_may_have_changed });
    $app->follow(diary_begun => sub { $app->forget_search_results });
    $app->follow(diary_opened => sub { $app->prepare_searches });
    return $app->{search_panel} = Noctilog::UI::ResultsList->new($parent,
        on_search => sub { $app->search_typed(@_) },
        on_open   => sub { $app->open_hit(@_) });
}

# A query typed into the panel's field, or a tag chosen there: a new
# search over the whole diary, in place of any search before.
# The entry shown is shown once: by the search when it finds entries, or
# again here, from the whole diary, when it found none.
sub search_typed {
    my ($app, $query) = @_;
    return unless $app->has_database;
    $app->commit_shown_entry;
    my $left = $app->diary->leave_searches;
    $app->back_button->reset if $left;
    # The search modules are loaded at the first search or tag count, not
    # at start, where nothing needs them yet.
    require Noctilog::SearchResults;
    my ($kind, $what) = Noctilog::SearchResults::parse_query($query);
    my $found = $kind eq 'tag' ? $app->search_tag($what)
              : $kind eq 'phrase' ? $app->search_exact_phrase($what)
              : $app->search_word_set($what);
    $app->post_pending_changes if $left && !$found;
}

# Another diary is in the window: the panel's list and tags were another's.
sub forget_search_results {
    my ($app) = @_;
    my $panel = $app->search_panel or return;
    $panel->show_message('');
    $panel->show_tags({});
    require Noctilog::Tags;
    Noctilog::Tags::forget_tags($app->diary);
    $app->tags_may_have_changed;
}

# A hit chosen in the list: its entry, the searched words marked in it. An
# entry deleted since is not made anew by going there.
sub open_hit {
    my ($app, $date) = @_;
    return unless $app->has_database;
    unless ($app->diary->has_entry($date)) {
        return $app->search_panel->show_message('That entry is no longer in the diary: search again.');
    }
    $app->access_dream($date);
    Noctilog::UI::ResultsList::highlight_in_area($app->entry_text->dream, $app->search_panel->pattern);
}

# The tag list follows the diary: counted while the window is idle, once
# for any number of changes.
sub tags_may_have_changed {
    my ($app) = @_;
    my $panel = $app->search_panel or return;
    return if $app->{tags_pending}++;
    $panel->frame->afterIdle(sub {
        delete $app->{tags_pending};
        return unless Tk::Exists($panel->frame) && $app->has_database;
        require Noctilog::Tags;
        $panel->show_tags(Noctilog::Tags::tag_counts($app->_diary_texts,
            Noctilog::Tags::tags_kept($app->diary)));
    });
}

# After an open, the window makes ahead what searches would otherwise make
# on first use: the plain form of every dream text, which phrase searches
# match, then the sets of the common index words. It does so in small
# steps whenever it is idle, so the diary is in use at once and a key
# pressed meanwhile is not kept waiting; a search made before the work is
# done makes what it needs itself.
sub prepare_searches {
    my ($app) = @_;
    $app->forget_search_results;
    my $running = $app->{search_work};
    $app->{search_work} = [Noctilog::Search::start_preparing_searches($app->diary),
        sub { $app->tags_may_have_changed; 0 }];
    $app->_prepare_searches_when_idle unless $running;
}

# True while the work of prepare_searches is not done.
sub preparing_searches { $_[0]{search_work} ? 1 : 0 }

# Each step waits for a timer and then for idleness: a step that only asked
# for idleness would run again within any "update idletasks" of other work,
# so the whole list would run there at once. The list is read anew at each
# step (an open meanwhile gives it new work) and taken while a step runs,
# so a step that fails ends the work and the next open starts it again.
sub _prepare_searches_when_idle {
    my ($app) = @_;
    my $mw = $app->mw;
    $mw->after(1, sub {
        return delete $app->{search_work} unless Tk::Exists($mw);
        $mw->afterIdle(sub {
            my $work = delete $app->{search_work} or return;
            shift @$work while @$work && !$work->[0]->();
            return unless @$work && Tk::Exists($mw);
            $app->{search_work} = $work;
            $app->_prepare_searches_when_idle;
        });
    });
}

# A search's result: the entries found in the list and on the scale, or
# what went wrong said in the list. True when entries were found.
sub _show_result {
    my ($app, $result, $kind, $query) = @_;
    my $panel = $app->search_panel;
    if (!$result->{dates}) {
        (my $shown = $query) =~ s/^\s+|\s+\z//g;
        $panel->show_message($result->{none} ? "No entries contain '$shown'." : $result->{message});
        return 0;
    }
    require Noctilog::Tags;
    my $pattern = $kind eq 'tag' ? Noctilog::Tags::tag_pattern($query)
                : $kind eq 'phrase' ? Noctilog::SearchResults::phrase_pattern($query)
                : Noctilog::SearchResults::words_pattern($query);
    $panel->show_list(Noctilog::SearchResults->new(dates => $result->{dates}, pattern => $pattern,
        stored_of => ($app->_diary_texts)[1]));
    $app->search_narrow_focus($result->{dates});
    return 1;
}

sub search_narrow_focus {
    my ($app, $dates) = @_;
    $app->back_button->for_search;
    $app->diary->push_search_frame($dates);
    $app->post_pending_changes;
}

sub undo_search {
    my ($app) = @_;
    return unless $app->has_database;
    my ($disable, $popped) = $app->diary->undo_search_frames;
    $app->back_button->reset if $disable;
    return unless $popped;
    $app->post_pending_changes;
}

# The stretch carrying $tag that holds the mouse position.
sub _tagged_text_under_mouse {
    my ($area, $tag) = @_;
    my @range = $area->tagPrevrange($tag, 'current + 1 char');
    return unless @range;
    return $area->get(@range);
}

sub active_quote {
    my ($app, $area) = @_;
    return unless $app->has_database;
    my $text = _tagged_text_under_mouse($area, 'quotecolor');
    return unless defined $text && $text =~ /\S/;
    $app->search_word_set($text);
}

sub active_date {
    my ($app, $area) = @_;
    return unless $app->has_database;
    my $text = _tagged_text_under_mouse($area, 'active_date');
    return unless defined $text && $text =~ /\S/;
    my $key = parse_date_key($text);
    return unless defined $key;
    $app->back_button->for_active_date;
    $app->diary->push_active_date_frame;
    $app->access_dream($key);
}

1;
