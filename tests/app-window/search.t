#!/usr/bin/perl
# Searches in the window: word and phrase dialogs, nesting and the back
# button, not-found and invalid-phrase reports in the results list, active quotes and dates.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::RealBin/lib", "$FindBin::RealBin/../../app/lib";
use Test::More;
use WindowTest;
use Noctilog::Database qw(write_database);

start_xvfb();
tmp_home();
my $app = new_app();
my ($dream, $interp) = $app->text_areas;
my $back = $app->{w}{back_button};

new_diary_with($app,
    '20200101' => "The red car in the house",
    '20200102' => "A blue house by the sea",
    '20200103' => "A red\ncar on the road",
    '20200104' => "The red house",
);
$app->access_dream('20200104');
$app->post_pending_changes;
is_deeply($app->diary->word_index->{house}, { '20200101' => 1, '20200102' => 1, '20200104' => 1 },
    'the index follows the texts typed');

sub top_range { [ @{ $app->diary->top_frame->{range} } ] }

# The area stores each line as a run of its own: the phrase still crosses it.
answer($app, { title => qr/^Enter phrase$/, fill => ['red car'], button => 'OK' });
run_ok($app, 'phrase across a line break', sub { $app->search_exact_phrase_button });
is_deeply(top_range(), ['20200101', '20200103'], '"red car" is found also where a line ends between');
$back->invoke;
$app->mw->update;
is(scalar @{ $app->diary->frames }, 1, 'the back button leaves that search');

answer($app, { title => qr/^Enter Search Words$/, fill => ['the house'], button => 'OK' });
run_ok($app, 'word search', sub { $app->rescan_button });
is_deeply(top_range(), ['20200101', '20200102', '20200104'], '"the house" finds the houses');
is($app->diary->shown_date, '20200101', 'the oldest found entry is shown');
is($back->cget('-text'), 'Undo Search', 'the back button offers Undo Search');
is($back->cget('-state'), 'normal', 'and is enabled');

answer($app, { title => qr/^Enter phrase$/, fill => ['red  house'], button => 'OK' });
run_ok($app, 'nested phrase search', sub { $app->search_exact_phrase_button });
is_deeply(top_range(), ['20200104'], 'the phrase search works within the first result');

# What went wrong is said in the search panel's list, in no box.
my $panel = $app->search_panel;
answer($app, { title => qr/^Enter Search Words$/, fill => ['zebra'], button => 'OK' });
run_ok($app, 'word not found', sub { $app->rescan_button });
is($panel->shown_text, "No entries contain 'zebra'.", 'a word that never occurs is said in the list');
is_deeply(top_range(), ['20200104'], 'and leaves the view');

answer($app, { title => qr/^Enter phrase$/, fill => ['red (house'], button => 'OK' });
run_ok($app, 'invalid phrase', sub { $app->search_exact_phrase_button });
like($panel->shown_text, qr/^Phrase: 'red \(house'.*not a valid/s, 'an invalid phrase is reported in the list');
is_deeply(top_range(), ['20200104'], 'and changes nothing');

$back->invoke;
$app->mw->update;
is_deeply(top_range(), ['20200101', '20200102', '20200104'], 'the back button undoes one search');
is($back->cget('-state'), 'normal', 'one search is still active');
$back->invoke;
$app->mw->update;
is(scalar @{ $app->diary->frames }, 1, 'the second press leaves every search');
is($back->cget('-state'), 'disabled', 'and disables the back button');
is($app->diary->shown_date, '20200104', 'the position before the searches is back');

# Active date and active quote, styled in the interpretation, followed with button 3.
$app->access_dream('20200102');
$interp->insert('end', 'see 2020-01-03 and the red house');
$interp->tagAdd('sel', '1.4', '1.14');
answer($app, { text => qr/^Not a valid date$/m, button => 'OK' });
$interp->tagRemove('sel', '1.0', 'end');
$interp->tagAdd('sel', '1.0', '1.3');
run_ok($app, 'active date on no date', sub { $app->style_text($interp, 'active_date') });
is_deeply([$interp->tagRanges('active_date')], [], 'no date, no style');
$interp->tagRemove('sel', '1.0', 'end');
$interp->tagAdd('sel', '1.4', '1.14');
$app->style_text($interp, 'active_date');
$interp->tagRemove('sel', '1.0', 'end');
$interp->tagAdd('sel', '1.19', '1.32');
$app->style_text($interp, 'quotecolor');
$app->post_pending_changes;    # store the styles and show them again
$app->mw->update;

sub click3 {
    my ($index) = @_;
    $interp->see($index);
    $app->mw->update;
    my ($x, $y) = $interp->bbox($index);
    $interp->eventGenerate('<Motion>', -x => $x + 2, -y => $y + 2, -when => 'now');
    $interp->eventGenerate('<ButtonPress-3>', -x => $x + 2, -y => $y + 2, -button => 3, -when => 'now');
    $interp->eventGenerate('<ButtonRelease-3>', -x => $x + 2, -y => $y + 2, -button => 3,
        -state => 1024, -when => 'now');    # Button3Mask: the button was down
    $app->mw->update;
}

click3('1.25');
is_deeply(top_range(), ['20200101', '20200104'], 'an active quote searches for its words');
is($back->cget('-text'), 'Undo Search', 'as a search');
$back->invoke;
$app->mw->update;
is($app->diary->shown_date, '20200102', 'Undo Search returns to the entry that held the quote');
# Synthetic pointer events do not make the area pick the character anew
# after it was refilled, so the second link runs its handler directly,
# at the same position.
$interp->markSet('current', '1.8');
$app->active_date($interp);
is($app->diary->shown_date, '20200103', 'button 3 on an active date shows that entry');
is($back->cget('-text'), 'Go Back', 'the back button offers Go Back');
$back->invoke;
$app->mw->update;
is($app->diary->shown_date, '20200102', 'Go Back returns to the entry that held the link');
is($back->cget('-state'), 'disabled', 'and disables the back button');

# A diary opened from its file keeps its index sets in the file's text until
# used; the window makes those of the common words while it is idle after
# the open, and a search before or after that finds the same entries.
{
    my %dreams = map { sprintf('201801%02d', $_) => ["text<tag>heron and rain $_<tag>", '', 5] } 1 .. 20;
    $dreams{$_}[0] = "text<tag>a heron<tag>" for qw(20180105 20180115 20180116 20180117 20180118 20180119);
    $dreams{20180120}[0] = "text<tag>heron rain moon<tag>";
    my %index;
    for my $date (keys %dreams) { $index{$_}{$date} = 1 for $dreams{$date}[0] =~ /(heron|rain|moon)/g }
    my $db = "$ENV{HOME}/idle.db";
    write_database($db, 'pw', \%dreams, \%index);
    answer($app, { text => qr/save the current database/, button => 'No' },
                 { title => qr/pass-phrase/, fill => ['pw'], button => 'OK' });
    ok(eval { $app->open_database($db) }, 'the diary opens') or diag $@;
    my $index = tied %{ $app->diary->word_index };
    is_deeply([sort keys %{ $index->loaded }], [], 'the open itself makes no set');
    for (1 .. 100) {
        WindowTest::pump($app);
        last unless $app->preparing_searches;
        select undef, undef, undef, 0.02;
    }
    is_deeply([sort keys %{ $index->loaded }], [qw(heron rain)],
        'while idle, the window makes the sets of the common words, not of the rare one');
    answer($app, { title => qr/^Enter Search Words$/, fill => ['rain heron'], button => 'OK' });
    $app->rescan_button;
    is_deeply(top_range(), [grep { $dreams{$_}[0] =~ /rain/ } sort keys %dreams], 'a search then finds the entries');
    $back->invoke;
    answer($app, { title => qr/^Enter Search Words$/, fill => ['moon heron'], button => 'OK' });
    $app->rescan_button;
    is_deeply(top_range(), ['20180120'], 'and so does one with the rare word');
}

done_testing;
