#!/usr/bin/perl
# The search panel by real X input (xdotool): words typed into its field
# list every entry found (by the index: "x#house" holds the word "house"), newest first
# and a page at a time, with the words in bold and a count;
# Down enters the list, Return or a double click opens the entry chosen
# with the words marked in it, Escape goes back to the field; nothing found
# is said in the list, with no box to dismiss; the tag list counts the
# tags and choosing one lists its entries. The marks never reach the file;
# a hit deleted since, or of another diary, is never made anew.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::RealBin/lib", "$FindBin::RealBin/../../app/lib";
use Test::More;
use WindowTest;
use XInput qw(xdo);

start_xvfb();
tmp_home();
my $app = new_app();
my ($dream) = $app->text_areas;
my $panel = $app->search_panel;
my ($field, $tags) = ($panel->field, $panel->tag_list);
# The list's text: each list shown is a new one.
sub hits { $panel->hits }

new_diary_with($app,
    '20200101' => "The red car in the house #Lucid",
    '20200102' => "A blue house by the sea.\nThe House was empty #lucid #sea",
    '20200103' => "A red car on the road, x#house",
    '20200104' => "Flying over houses #flying",
);
$app->mw->raise;

# Pumps the window's events until $cond holds (up to 10 s).
sub wait_until {
    my ($cond) = @_;
    for (1 .. 200) {
        $app->mw->update;
        return 1 if $cond->();
        select undef, undef, undef, 0.05;
    }
    return 0;
}

# A click (or two) at a widget's position, in its own pixels.
sub click_at {
    my ($widget, $x, $y, $clicks) = @_;
    $app->mw->update;
    xdo('mousemove', $widget->rootx + $x, $widget->rooty + $y);
    xdo('click', '--repeat', $clicks // 1, '--delay', 80, '1');
}

sub type_search {
    my ($query) = @_;
    click_at($field, 10, 5);
    wait_until(sub { $app->mw->focusCurrent && $app->mw->focusCurrent == $field }) or diag 'field not focused';
    xdo('key', 'ctrl+a', 'ctrl+k');
    xdo('type', '--delay', 20, $query);
    xdo('key', 'Return');
}

sub focused { my $f = $app->mw->focusCurrent; return $f && $f == $_[0] }
sub marked_words { my @r = hits()->tagRanges('word'); map { hits()->get(@r[2 * $_, 2 * $_ + 1]) } 0 .. $#r / 2 }
sub dialogs_shown { grep { $_->isa('Tk::Toplevel') && $_->ismapped } $app->mw->children }

type_search('house');
ok(wait_until(sub { $panel->count_text eq '3 entries' }), 'the count says three entries')
    or diag $panel->count_text;
is_deeply([$panel->shown_dates], ['20200103', '20200102', '20200101'], 'all, newest first');
is_deeply([marked_words()], ['house', 'house', 'House', 'house'], 'every "house" marked, no "houses"');
like($panel->shown_text, qr/^Friday, Jan +3 2020\nA red car on the road, x#house\nThursday, Jan +2 2020\nA blue house by the sea\. The House was empty/,
    'date, then the snippet as it reads, on one line');

xdo('key', 'Down');
ok(wait_until(sub { focused(hits()) && ($panel->chosen // -1) == 0 }), 'Down enters the list on the first hit');
xdo('key', 'Down');
ok(wait_until(sub { ($panel->chosen // -1) == 1 }), 'Down again chooses the next');
xdo('key', 'Return');
ok(wait_until(sub { $app->diary->shown_date eq '20200102' }), 'Return opens its entry');
is(join('|', map { $dream->get(@$_) } pairs($dream->tagRanges('search_hit'))), 'house|House',
    'the words are marked in the entry, across its lines');
ok(focused(hits()), 'the keys stay in the list');
# Typing and deleting leave the list as it is (the Up after them is
# handled after them).
my $listed = $panel->shown_text;
xdo('type', '--delay', 20, 'zq');
xdo('key', 'BackSpace', 'Delete', 'Up');
wait_until(sub { ($panel->chosen // -1) == 0 });
is($panel->shown_text, $listed, 'the list is read-only to the keys');
xdo('key', 'Escape');
ok(wait_until(sub { focused($field) }), 'Escape goes back to the field');

# A double click on the first hit's date line.
my ($x, $y) = hits()->bbox('1.0');
click_at(hits(), $x + 5, $y + 3, 2);
ok(wait_until(sub { $app->diary->shown_date eq '20200103' }), 'a double click opens the hit');
is(join('|', map { $dream->get(@$_) } pairs($dream->tagRanges('search_hit'))), 'house', 'its word marked');

# The marks are the window's: the entry as stored has none.
$dream->insert('end', ' more');
$app->mark_changed;
$app->post_pending_changes;
unlike($app->diary->entries->{20200103}[0], qr/search_hit/, 'the marks are not written into the entry');

type_search('zebra');
ok(wait_until(sub { $panel->shown_text eq "No entries contain 'zebra'." }), 'nothing found: the list says so')
    or diag $panel->shown_text;
is_deeply([dialogs_shown()], [], 'and no box asks to be dismissed');

type_search('"red car"');
ok(wait_until(sub { $panel->count_text eq '2 entries' }), 'a phrase in quotes is searched as a phrase');
is_deeply([marked_words()], ['red car', 'red car'], 'the phrase marked');

# The tag list: every tag with its count; choosing one lists its entries.
ok(wait_until(sub { $tags->size == 3 }), 'the tag list holds the three tags');
is_deeply([$tags->get(0, 'end')], ['#lucid (2)', '#flying (1)', '#sea (1)'], 'most used first, counted');
my @box = $tags->bbox(0);
click_at($tags, $box[0] + 5, $box[1] + 3, 2);
ok(wait_until(sub { $panel->count_text eq '2 entries' && marked_words() == 2 && (marked_words())[0] eq '#lucid' }),
    'a double click on a tag lists its entries') or diag $panel->shown_text;
is_deeply([$panel->shown_dates], ['20200102', '20200101'], 'the entries of #lucid');
is_deeply([marked_words()], ['#lucid', '#Lucid'], 'the tag marked in each');
is($app->{w}{back_button}->cget('-text'), 'Undo Search', 'the filter narrows the entries like a search');

# Keyboard alone: Down within the tag list and Return.
click_at($tags, $box[0] + 5, $box[1] + 3);
xdo('key', 'Down', 'Return');
ok(wait_until(sub { $panel->count_text eq '1 entry' && ($panel->shown_dates)[0] eq '20200104' }),
    'Down and Return in the tag list choose the next tag');

# A tag written in an entry shows in the list once the entry is left.
$app->access_dream('20200103');
$dream->insert('end', ' #Sea');
$app->mark_changed;
$app->access_dream('20200104');
ok(wait_until(sub { grep { $_ eq '#sea (2)' } $tags->get(0, 'end') }), 'a tag typed is counted');
# The panel hears of writes through an event; a misspelt one reaches no one
# silently.
like(eval { $app->follow(entry_written => sub {}); 1 } ? 'no error' : $@, qr/^no such event: entry_written$/,
    'an unknown event dies');

# A hit whose entry was deleted since is not made anew.
type_search('house');
ok(wait_until(sub { $panel->count_text eq '3 entries' }), 'listed again');
answer($app, { text => qr/delete this entry/, button => 'OK' });
$app->access_dream('20200103');
run_ok($app, 'delete a listed entry', sub { $app->delete_dream });
click_at($field, 10, 5);
xdo('key', 'Down', 'Return');
ok(wait_until(sub { $panel->shown_text =~ /no longer in the diary/ }), 'its hit says it is gone');
ok(!exists $app->diary->entries->{20200103}, 'and the entry stays deleted');

# Another diary: the list and the tags were the first one's.
answer($app, { text => qr/save the current database/, button => 'No' },
             { title => qr/^Enter passphrase$/, fill => ['pw', 'pw'], button => 'OK' });
run_ok($app, 'a new diary', sub { $app->new_database });
ok(wait_until(sub { $panel->shown_text eq '' && $tags->size == 0 }), 'a new diary empties the list and the tags');

# A long list: the first page at once, the next as the keys or the wheel
# reach its end.
answer($app, { text => qr/save the current database/, button => 'No' });
new_diary_with($app, map { sprintf('2019%02d%02d', 1 + int($_ / 28), 1 + $_ % 28) => "an owl, night $_" } 0 .. 119);
type_search('owl');
ok(wait_until(sub { $panel->count_text eq '120 entries' }), 'a long list is counted whole');
is(scalar(() = $panel->shown_dates), 50, 'its first page shown');
xdo('key', 'Down');
xdo('key', '--delay', 10, ('Down') x 54);
ok(wait_until(sub { ($panel->chosen // -1) == 54 }), 'Down walks past the first page') or diag $panel->chosen;
is(scalar(() = $panel->shown_dates), 100, 'and the next page joins');
click_at(hits(), 20, 20);
xdo('click', '--repeat', 150, '--delay', 5, '5');
ok(wait_until(sub { $panel->shown_dates == 120 }), 'the wheel at the end brings the rest')
    or diag scalar(() = $panel->shown_dates) . ' shown, view ' . join(' ', hits()->yview);

# The next list after a long one (Ctrl-W while the keys are in the list):
# shown from its first hit, and the keys stay in the list.
hits()->focus;
wait_until(sub { focused(hits()) });
$app->search_word_set('night');
ok(wait_until(sub { focused(hits()) && $panel->shown_dates == 50 && ($panel->shown_dates)[0] eq '20190508' }),
    'a list after a long one shows its first page, the keys still in the list')
    or diag scalar(() = $panel->shown_dates) . ' shown';
xdo('key', 'Down');
ok(wait_until(sub { ($panel->chosen // -1) == 0 }), 'and Down chooses its first hit');

sub pairs { my @r = @_; map { [@r[2 * $_, 2 * $_ + 1]] } 0 .. $#r / 2 }

done_testing;
