#!/usr/bin/perl
# A night with the diary, driven only by real X input against the real
# window in its own process: start a new diary, type tonight's dream, save,
# go to a later date (Ctrl-G "tomorrow"), type there, save, quit; start
# again, the diary is offered at once, find both texts, each under
# its own date, and the later one by its words (Ctrl-W) and a phrase
# (Ctrl-F); then both in the file.
# NOCTILOG_PROGRAM=build/noctilog runs the same night against the packed file.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::RealBin/lib", "$FindBin::RealBin/../../app/lib";
use Test::More;
use POSIX qw(strftime);
use WindowTest;
use XInput;
use Noctilog::Database qw(read_database);
use Noctilog::TaggedText qw(tagged_text_runs);

start_xvfb();
my $home = tmp_home();
my $log = "$home/out.txt";
my $db = "$home/night.db";
my $passphrase = 'grey heron';
my $tonight = 'Tonight a heron stood in the rain';
my $later = 'The heron flew north';
my $today = strftime('%Y%m%d', localtime);

# A search as a user makes it: the key, the dialog, the words, Return.
sub search_typed {
    my ($key, $title, $words) = @_;
    xdo('key', $key);
    ok(window_named("^$title\$"), "$key asks: $title");
    settle();
    xdo('type', '--delay', '30', $words);
    xdo('key', 'Return');
    ok(window_gone("^$title\$"), "Return searches for '$words'");
    settle();
}

# --- the first evening ------------------------------------------------------
my $pid = start_diary($ROOT, $log);
my $main = window_named('^Noctilog$');
ok($main, 'the window appears') or diag(`cat $log`);
settle();
begin_diary($main, substr($tonight, 0, 1), $passphrase);
xdo('mousemove', '--window', $main, 400, 250, 'click', '1');
xdo('type', '--delay', '30', substr($tonight, 1));
ok(save_as_typed($db), 'Ctrl-S asks where to save');
ok(window_gone('^Save the database as$'), 'the chooser takes the name');
settle();

ok(go_to_date_typed('tomorrow'), 'Ctrl-G asks for a date and Return goes there');
like(shown_text($main), qr/^\s*\z/, 'the later date shows an empty entry');
xdo('mousemove', '--window', $main, 400, 250, 'click', '1');
xdo('key', 'ctrl+End');
xdo('type', '--delay', '30', $later);
xdo('key', 'ctrl+s');
settle();
is(quit_diary($main, $pid), 0, 'quitting ends the program with status 0');

# --- the next start -----------------------------------------------------------
$pid = start_diary($ROOT, $log);
$main = window_named('^Noctilog$');
ok($main, 'the window appears again');
ok(window_named('^Please enter your pass-phrase$'), 'the diary of last time is offered, asking its passphrase');
settle();
type_passphrase($passphrase);
ok(window_gone('pass-phrase'), 'the passphrase opens it');
ok(window_named('^night\.db .+ Noctilog$'), 'the title names the diary');
settle();
like(shown_text($main), qr/^\Q$later\E\s*\z/, 'the later entry is shown, holding its text');
search_typed('ctrl+w', 'Enter Search Words', 'Heron');
like(shown_text($main), qr/^\Q$tonight\E\s*\z/, 'the word finds both dreams and shows the older');
search_typed('ctrl+f', 'Enter phrase', 'heron  flew');
like(shown_text($main), qr/^\Q$later\E\s*\z/, 'the phrase finds the later one among them');
xdo('key', 'ctrl+n');
settle();
like(shown_text($main), qr/^\Q$tonight\E\s*\z/, "Ctrl-N shows tonight's dream");
is(quit_diary($main, $pid), 0, 'and the program ends');

# --- the file -------------------------------------------------------------------
my ($dreams) = eval { read_database($db, $passphrase) };
ok($dreams, 'the file opens with the passphrase') or diag($@, `cat $log`);
my %texts = map { $_ => join('', tagged_text_runs($dreams->{$_}[0])) } keys %{ $dreams || {} };
my $tomorrow = (sort keys %texts)[-1];
is(scalar keys %texts, 2, 'two entries');
is($texts{$today}, $tonight, "tonight's dream is under today");
is($texts{$tomorrow}, $later, 'the later one under the next day') or diag($dreams->{$tomorrow}[0]);
cmp_ok($tomorrow, 'gt', $today, 'which is later');

done_testing;
