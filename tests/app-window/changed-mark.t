#!/usr/bin/perl
# The title's "*" follows the diary's content, by real X input only: keys
# that move or select leave a saved diary unmarked, typing marks it, undo
# back to the saved text clears the mark again, deleting an entry marks
# it, and Ctrl-Q right after Ctrl-S ends without a question.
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
my $db = "$home/mark.db";
my $clean = '^mark\.db .+ Noctilog$';
my $marked = '^\* mark\.db .+ Noctilog$';

my ($pid, $main) = start_saved_diary($ROOT, $log, $db, 'pale moon', ' heron');

xdo('mousemove', '--window', $main, 400, 250, 'click', '1');
xdo('key', '--delay', '30', qw(Left Left Home End shift+Left shift+Home ctrl+slash Right));
settle();
ok(window_named($clean), 'moving, selecting and clicking leave it unmarked');
xdo('key', 'End');
xdo('type', '--delay', '30', 's');
ok(window_named($marked), 'typing marks it');
xdo('key', 'BackSpace');
ok(window_named($clean), 'erasing it again clears the mark');
# Typed at the start, apart from the typing before the save, which one
# undo would take back together with it.
xdo('key', 'ctrl+Home');
xdo('type', '--delay', '30', 'O');
ok(window_named($marked), 'typing elsewhere marks it');
xdo('key', 'ctrl+z');
ok(window_named($clean), 'undo back to the saved text clears the mark');

xdo('type', '--delay', '30', ' flew');
ok(window_named($marked), 'typed again');
xdo('key', 'ctrl+s');
ok(window_named($clean), 'Ctrl-S saves');
xdo('key', 'ctrl+q');
is(wait_exit($pid, 50), 0, 'Ctrl-Q right after it ends the program without asking');

# Deleting the only entry from the Edit menu (File, then Right to Edit, Up
# to its last item).
$pid = start_diary($ROOT, $log);
ok(window_named('^Please enter your pass-phrase$'), 'the next start offers the diary');
settle();
type_passphrase('pale moon');
$main = window_named($clean);
ok($main, 'opened unmarked');
settle();
xdo('mousemove', '--window', $main, 18, 12, 'click', '1');
settle();
xdo('key', '--delay', '100', qw(Right Up Return));
ok(window_named('^Noctilog$'), 'deleting asks first');
settle();
xdo('key', 'Return');
ok(window_named($marked), 'the deletion marks the diary');
is(quit_diary($main, $pid), 0, 'quit');

done_testing;
