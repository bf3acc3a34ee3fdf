#!/usr/bin/perl
# The diary as a person uses it: diary.pl in its own process, driven only
# by real X input (xdotool): type into the empty window, answer the
# passphrase dialog, save with Ctrl-S through the file chooser, quit with
# Ctrl-Q; then the file opens with what was typed.
# NOCTILOG_PROGRAM=build/noctilog runs the same scenario against a packed file.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::RealBin/lib", "$FindBin::RealBin/../../app/lib";
use Test::More;
use WindowTest;
use XInput;
use Noctilog::Database qw(read_database);
use Noctilog::TaggedText qw(tagged_text_runs);

start_xvfb();
my $home = tmp_home();
my $db = "$home/night.db";

my $pid = start_diary($ROOT, "$home/out.txt");

my $main = window_named('^Noctilog$');
ok($main, 'the main window appears');
settle();
xdo('mousemove', '--window', $main, 400, 250, 'click', '1');
xdo('type', '--delay', '30', 'D');

my $ask = window_named('^Enter passphrase$');
ok($ask, 'the first key asks for a new passphrase');
settle();
xdo('type', '--delay', '30', 'secret words');
xdo('key', 'Tab');
xdo('type', '--delay', '30', 'secret words');
xdo('key', 'Return');
ok(window_gone('^Enter passphrase$'), 'Return closes the passphrase dialog');
settle();

xdo('mousemove', '--window', $main, 400, 250, 'click', '1');
xdo('type', '--delay', '30', 'reamt of owls');
xdo('key', 'ctrl+s');
my $chooser = window_named('^Save the database as$');
ok($chooser, 'Ctrl-S opens the save chooser');
settle();
xdo('key', 'End', ('BackSpace') x 10);    # the offered name "dreamdb" goes
xdo('type', '--delay', '20', $db);
xdo('key', 'Return');
ok(window_gone('^Save the database as$'), 'Return in the chooser saves');
settle();

xdo('mousemove', '--window', $main, 400, 250, 'click', '1');
xdo('key', 'End');
xdo('type', '--delay', '30', '!');
xdo('key', 'ctrl+q');
# A change typed after the save, so the diary asks.
my $question = window_named('^Save changes\?$');
ok($question, 'Ctrl-Q asks whether to save');
settle();
xdo('key', 'Return');
my $status = wait_exit($pid);
is($status, 0, 'Return (Save) saves and ends the program with status 0');
if ($status eq 'still running') { kill 'TERM', $pid; waitpid $pid, 0 }

my ($dreams) = eval { read_database($db, 'secret words') };
ok($dreams, 'the saved file opens with the passphrase') or diag($@, `cat $home/out.txt`);
my ($entry) = values %{ $dreams || {} };
is(join('', tagged_text_runs($entry->[0])), 'Dreamt of owls!', 'and holds what was typed');

done_testing;
