#!/usr/bin/perl
# Every dialog and window of the diary can be left by its own button and by
# Escape, by real X input and without a window manager; nothing stays
# grabbed afterwards. The colour chooser, opened from a dialog that holds
# the grab, takes clicks on its list and buttons and its keys.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::RealBin/lib", "$FindBin::RealBin/../../app/lib";
use Test::More;
use WindowTest;
use XInput;

start_xvfb();
my $home = tmp_home();
my $log = "$home/out.txt";
my ($pid, $main) = start_begun_diary($ROOT, $log, 'grey heron');

sub click_at { xdo('mousemove', @_[0, 1], 'click', '1') }

# --- the colour chooser -----------------------------------------------
my $scheme = '^Appearance$';
my $chooser = '^Window background$';
ok(from_menu($main, 4, 'Up', 'Return'), 'Config > Change color scheme');
my $dialog = window_named($scheme);
ok($dialog, 'the Appearance dialog appears');
settle();
my ($dx, $dy) = window_geometry($dialog);
my $open_chooser = sub {
    click_at($dx + 120, $dy + 121);   # its first colour button
    my $id = window_named($chooser);
    settle();
    return $id;
};

my $id = $open_chooser->();
ok($id, 'its first button opens the colour chooser');
my ($cx, $cy) = window_geometry($id);
click_at($cx + 40, $cy + 40);          # a name in the list
my ($accept, $cancel) = bottom_buttons($id);
ok($accept && $cancel, 'the chooser shows Accept and Cancel');
click_at(@$accept) if $accept;
ok(window_gone($chooser), 'Accept closes the chooser');
ok($open_chooser->(), 'it opens again');
xdo('key', 'Escape');
ok(window_gone($chooser), 'Escape closes it');
ok($id = $open_chooser->(), 'and again');
click_at(@{ (bottom_buttons($id))[1] || [0, 0] });
ok(window_gone($chooser), 'Cancel closes it');

# The Appearance dialog has the keys again: Return is its OK, which keeps
# and saves the colours.
xdo('key', 'Return');
ok(window_gone($scheme), 'Return answers the Appearance dialog');
my $bg;
for (1 .. 150) {
    ($bg) = do { local (@ARGV, $/) = "$home/.diarydb"; <> } =~ /'bgcolor' => '([^']*)'/;
    last if $bg && $bg ne '#f2f2f0';
    select undef, undef, undef, 0.1;
}
like($bg // '', qr/^#[0-9a-f]{12}$/i, 'the colour clicked in the list is kept; Escape and Cancel changed nothing');

# --- every other dialog: its own button, then Escape --------------------
# [what, how it opens, title, index of its Cancel or Close button]
my @dialogs = (
    ['Go to date', sub { xdo('key', 'ctrl+g') }, '^Enter Date$', 1],
    ['Search on words', sub { xdo('key', 'ctrl+w') }, '^Enter Search Words$', 1],
    ['Search on a phrase', sub { xdo('key', 'ctrl+f') }, '^Enter phrase$', 1],
    ['Years at a glance', sub { xdo('key', 'ctrl+l') }, '^Years at a glance$', 0],
    ['Quit with unsaved changes', sub { xdo('key', 'ctrl+q') }, '^Save changes\?$', 2],
    ['Help > Overview', sub { from_menu($main, 5, 'Up', 'Up', 'Up', 'Return') }, '^Overview$', 0],
    ['Help > Search Methods', sub { from_menu($main, 5, 'Up', 'Up', 'Return') }, '^Search Methods$', 0],
    ['Help > Inserting images', sub { from_menu($main, 5, 'Up', 'Return') }, '^Inserting images$', 0],
);
for my $row (@dialogs) {
    my ($what, $open, $title, $index) = @$row;
    for my $leave ('its button', 'Escape') {
        xdo('mousemove', '--window', $main, 400, 250, 'click', '1');
        $open->();
        my $win = window_named($title);
        ok($win, "$what opens");
        settle();
        if ($leave eq 'Escape') {
            xdo('key', 'Escape');
        } else {
            my $button = (bottom_buttons($win))[$index];
            click_at(@$button) if $button;
        }
        ok(window_gone($title), "$what is left by $leave");
    }
}

# Nothing is left holding the grab: the text area takes a click and keys.
xdo('mousemove', '--window', $main, 400, 250, 'click', '1');
xdo('key', 'ctrl+End');
xdo('type', '--delay', '30', 'Zq');
like(shown_text($main), qr/Zq/, 'the diary takes typing afterwards');
ok(!-s $log || `cat $log` !~ /error/i, 'no error reported') or diag(`cat $log`);

kill 'TERM', $pid;
waitpid $pid, 0;
done_testing;
