#!/usr/bin/perl
# Every command by the keyboard alone, by real X input: Alt and the
# underlined letter (or F10) open the menus and the item's letter runs it;
# Tab walks the date, the intensity button, the scale and the text areas,
# Ctrl-Tab types a tab. The mouse only starts the diary.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::RealBin/lib", "$FindBin::RealBin/../../app/lib";
use Test::More;
use WindowTest;
use XInput;
use Noctilog::Database qw(decode_database read_file_bytes);
use Noctilog::Dates qw(todays_date);

start_xvfb();
my $home = tmp_home();
my $log = "$home/out.txt";
$ENV{LANG} = 'en_US.UTF-8';    # the speller's language comes from the locale
delete @ENV{qw(LC_ALL LC_MESSAGES LANGUAGE)};
my $passphrase = 'little owl';

# True once no window but the main one is on screen (up to 15 s).
sub only_main_window {
    my ($main) = @_;
    for (1 .. 150) {
        return 1 unless grep { length && $_ ne $main } split /\n/,
            `xdotool search --onlyvisible --name '.' 2>/dev/null`;
        select undef, undef, undef, 0.1;
    }
    return 0;
}

my ($pid, $main) = start_begun_diary($ROOT, $log, $passphrase);
xdo('mousemove', '--window', $main, 400, 250, 'click', '1');
xdo('key', 'ctrl+End');
xdo('type', '--delay', '20', ' qzxwvk');

# Whichever window a row opens is left by Escape (and the questions that
# follow by Escape again), and the keys go back to the dream text: what is
# typed after every row must land there.
my $noctilog = sub { other_window_named('^Noctilog$', $main) };
my $titled = sub { my ($re) = @_; sub { window_named($re) } };
# [what, keys, the window that shows it ran, keys that leave it]
my @commands = (
    ['File > Open Database (the unsaved diary is asked about first)', ['alt+f', 'o'], $noctilog],
    ['File > Export', ['alt+f', 'e'], $titled->('^Export the diary$')],
    ['Edit > Check Spelling', ['alt+e', 's'], $titled->('^Correct word$')],
    ['Edit > Delete current entry', ['alt+e', 'e'], $noctilog],
    ['Search > Go to date', ['alt+s', 'g'], $titled->('^Enter Date$')],
    ['Search > Years at a glance', ['alt+s', 'y'], $titled->('^Years at a glance')],
    ['Images > Add image from file', ['alt+i', 'a'], $titled->('^Select image file$')],
    ['Images > Paste image from web', ['alt+i', 'p'], $titled->('^Enter URL of image$')],
    ['Config > Change Passphrase', ['alt+c', 'c'], $titled->('^Enter passphrase$')],
    ['Config > Change color scheme', ['alt+c', 's'], $titled->('^Appearance$')],
    ['Help > About', ['alt+h', 'a'], $noctilog],
    ['Help > Overview', ['alt+h', 'o'], $titled->('^Overview$')],
    ['Help > Inserting images', ['alt+h', 'i'], $titled->('^Inserting images$')],
);
my $typed = '';
for my $row (@commands) {
    my ($what, $keys, $shown, $leave) = @$row;
    for my $key (@$keys) {
        xdo('key', $key);
        settle();
    }
    ok($shown->(), "$what opens by its keys");
    for my $key (@{ $leave || ['Escape'] }) {
        xdo('key', $key);
        settle();
    }
    ok(only_main_window($main), "$what is left by Escape");
    my $mark = chr(ord('a') + length $typed);
    $typed .= $mark;
    xdo('type', $mark);
}
settle();
my $text = shown_text($main);
like($text, qr/qzxwvk$typed\s*\z/, 'every window left gave the keys back to the dream text')
    or diag("text: $text");

# Tab and Shift-Tab: dream text -> interpretation -> (round) ... and back.
xdo('key', 'ctrl+End');
xdo('key', 'Tab');
xdo('type', '--delay', '20', 'mm');
xdo('key', 'shift+Tab');
xdo('key', 'ctrl+Tab');
xdo('type', 'k');
settle();
$text = shown_text($main);
like($text, qr/\tk\s*\z/, 'Shift-Tab comes back to the dream text; Ctrl-Tab types a tab there');
unlike($text, qr/mm/, 'Tab left the dream text for the interpretation');

# Backwards from the dream text: the scale, then the intensity button;
# Space opens its menu and a letter picks Nightmare.
xdo('mousemove', '--window', $main, 400, 250, 'click', '1');
xdo('key', 'shift+Tab', 'shift+Tab', 'space');
settle();
xdo('key', 'n');
settle();
# And through the Edit menu's Intensity list (its letter opens it): Epic
# wins.
xdo('key', 'alt+e', 'y');
settle();
xdo('key', 'e');
settle();
my $file = "$home/keys.db";
ok(save_as_typed($file), 'Ctrl-S asks where');
ok(window_named('^keys\.db .+ Noctilog$'), 'saved');
my ($dreams) = eval { decode_database(read_file_bytes($file), $passphrase) };
is($dreams && $dreams->{todays_date()}[2], 9, 'the intensity chosen by keys is saved');

# The saved diary opens without a question: the chooser, by three paths.
for my $keys (['alt+f', 'o'], ['ctrl+o'], ['F10', 'o']) {
    xdo('key', $_) for @$keys;
    ok(window_named('^Select the database to open$'), "@$keys: the open chooser");
    settle();
    xdo('key', 'Escape');
    ok(window_gone('^Select the database to open$'), 'Escape leaves it');
}
ok(!-s $log || `cat $log` !~ /error/i, 'no error reported') or diag(`cat $log`);

is(quit_diary($main, $pid), 0, 'quit');
done_testing;
