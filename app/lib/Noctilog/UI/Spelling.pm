package Noctilog::UI::Spelling;
# Spelling check of both text areas with Text::Aspell (not on Windows).
use strict;
use warnings;
use Tk;
use Encode qw(encode decode);
use List::Util qw(first);

BEGIN { require Text::Aspell unless $^O =~ /Win/ }

sub call_spelling {
    my ($app) = @_;
    return unless $app->has_database;
    my ($dream, $interp) = $app->text_areas;
    my (undef, $stopped) = $app->spelling($dream);
    $app->spelling($interp) unless $stopped;
    $app->mark_changed;
    # Written back in place: a redraw would forget the Undo that brings a
    # replaced word back.
    $app->commit_shown_entry;
}

sub new_speller {
    my $speller = Text::Aspell->new or die "Unable to start the spelling library\n";
    $speller->set_option('encoding', 'utf-8');
    return $speller;
}

# A picture takes one column of a line but is no text: it stands there as
# a character that is no word character, so words never run across it.
my $PICTURE = "\x{FFFC}";

# The words of one line with their columns. The line is read whole: the
# widget's dump cuts its text wherever a mark or a style begins or ends
# (the cursor, a bold stretch), and those cuts are no word boundaries.
sub _line_words {
    my ($area, $line) = @_;
    my @dump = $area->dump('-text', '-image', '-window', "$line.0", "$line.end");
    my $text = '';
    for (my $i = 0; $i < @dump; $i += 3) {
        $text .= $dump[$i] eq 'text' ? $dump[$i + 1] : $PICTURE;
    }
    my @words;
    push @words, [$1, $-[1]] while $text =~ /(\w+)/g;
    return @words;
}

# Returns whether the area held any word the speller rejects, and whether
# the user stopped the walk (Cancel, Escape, or the window closed).
sub spelling {
    my ($app, $area) = @_;
    my $speller = new_speller();
    my ($rejected, $stopped) = (0, 0);
    my ($last) = $area->index('end - 1 char') =~ /^(\d+)/;
    LINE: for my $line (1 .. $last) {
        # Words before $from on this line are done with (asked about,
        # ignored, or put in by a replacement).
        my $from = 0;
        WORD: while (1) {
            my $found = first { $_->[1] >= $from && !$speller->check(encode('UTF-8', $_->[0])) }
                _line_words($area, $line);
            last WORD unless $found;
            my ($word, $column) = @$found;
            $rejected = 1;
            my ($start, $end) = ("$line.$column", "$line.$column + " . length($word) . ' chars');
            $area->tagAdd('sel', $start, $end);
            my @suggestions = map { decode('UTF-8', $_) } $speller->suggest(encode('UTF-8', $word));
            my ($replacement, $action) = ('', '');
            $app->spell_dialog($word, \@suggestions, scalar @suggestions, \$replacement, \$action, $speller);
            $area->tagRemove('sel', '1.0', 'end');
            $from = $column + length $word;
            if ($action eq 'Replace') {
                # The replacement wears the word's styles, and one Undo
                # brings the word back.
                my @styles = grep { $_ ne 'sel' } $area->tagNames($start);
                $area->addGlobStart;
                $area->delete($start, $end);
                $area->insert($start, $replacement, [@styles]);
                $area->addGlobEnd;
                $from = $column + length $replacement;
            } elsif ($action ne 'Ignore' && $action ne 'Add to dictionary') {
                $stopped = 1;
                last LINE;
            }
        }
    }
    save_word_lists($speller);
    return ($rejected, $stopped);
}

# The personal word list and replacements hold words of the diary: files
# the speller creates are the user's alone. The library writes them itself,
# so the mask is set around the write (existing files keep their rights).
sub save_word_lists {
    my ($speller) = @_;
    my $mask = umask 077;
    my $saved = $speller->save_all_word_lists;
    umask $mask;
    return $saved;
}

sub spell_dialog {
    my ($app, $word, $suggestions, $count, $replacement, $action, $speller) = @_;
    my $o = $app->options;
    my $typed = '';
    my $answer = $app->ask(
        title    => 'Correct word',
        buttons  => ['Ignore', 'Replace', 'Add to dictionary', 'Cancel'],
        fill     => sub {
            my ($d) = @_;
            my @q = (-background => $o->{quesbg}, -foreground => $o->{quesfg});
            $d->add('Label', -text => $word, -background => $o->{bgcolor},
                -foreground => $o->{fgcolor})->pack(-pady => 3);
            my $entry = $d->add('Entry', -textvariable => \$typed, @q)->pack(-pady => 3, -fill => 'x');
            my $list = $d->add('Listbox', -height => 8, -exportselection => 0, @q)->pack(-pady => 3, -fill => 'both');
            $list->insert('end', @$suggestions[0 .. $count - 1]) if $count;
            # A suggestion chosen (one click, or the arrow keys) becomes
            # the replacement.
            $list->bind('<<ListboxSelect>>' => sub {
                my ($pick) = $list->curselection;
                $typed = $list->get($pick) if defined $pick;
            });
            # A question shown right after another one may not be on the
            # screen yet when the dialog takes the focus: take it once it is
            # (without a window manager nobody else gives it).
            $entry->bind('<Map>' => sub {
                $entry->bind('<Map>' => '');
                $entry->focusForce if $entry->viewable;
            });
            return $entry;
        },
    );
    $$action = $answer // '';
    # An empty replacement would delete the word: the word stays as it was.
    $$action = 'Ignore' if $$action eq 'Replace' && $typed !~ /\S/;
    if ($$action eq 'Replace') {
        $$replacement = $typed;
        $speller->store_replacement(encode('UTF-8', $word), encode('UTF-8', $typed));
    } elsif ($$action eq 'Add to dictionary') {
        $speller->add_to_session(encode('UTF-8', $word));
        $speller->add_to_personal(encode('UTF-8', $word));
    }
    return $$action;
}

1;
