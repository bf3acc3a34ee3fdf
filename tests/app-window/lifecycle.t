#!/usr/bin/perl
# A diary's life in the real window: the first key creates the database,
# typing and styles, saving (chooser, history, ".old"), quitting with unsaved
# changes, reopening with the passphrase.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::RealBin/lib", "$FindBin::RealBin/../../app/lib";
use Test::More;
use WindowTest;
use Noctilog::Dates qw(todays_date);
use Noctilog::Database qw(read_database);

start_xvfb();
my $home = tmp_home();
my $app = new_app();
my ($dream, $interp) = $app->text_areas;
my $db = "$home/dreams.db";

ok(-e "$home/.diarydb", 'first start writes the options file');
is_deeply($app->options->{'file-history'}, [], 'with an empty history');
ok(!eval { $app->{undeclared_part} = 1; 1 } && !eval { $app->{w}{undeclared_widget} = 1; 1 },
    'no part adds a key of its own to the application or its widgets undeclared');

# First key: a passphrase is asked; a mismatch asks again.
answer($app,
    { title => qr/^Enter passphrase$/, fill => ['moon  river ', 'moon'], button => 'OK' },
    { title => qr/^Enter passphrase$/, text => qr/did not match/, fill => [' moon river', 'moon river'], button => 'OK' });
run_ok($app, 'first key', sub { type_into($app, $dream, 'F') });
is($dream->get('1.0', 'end - 1 char'), 'F', 'the first letter typed starts the entry');
is($app->diary->passphrase, 'moon river', 'the passphrase is normalised');
ok($app->diary->is_changed, 'a new database is unsaved');

type_into($app, $dream, qw(l y i n g space o v e r space t h e space s e a));
is($dream->get('1.0', 'end - 1 char'), 'Flying over the sea', 'typing goes into the dream');

# Styles: select "over", italic, bold over part of it; Ctrl-I toggles.
$dream->tagAdd('sel', '1.7', '1.11');
type_into($app, $dream, 'Control-i');
is_deeply([map { "$_" } $dream->tagRanges('ital')], ['1.7', '1.11'], 'Ctrl-I styles the selection');
like($dream->get('1.0', 'end'), qr/^Flying over the sea\n\z/, 'and inserts no tab');
$dream->tagRemove('sel', '1.0', 'end');
$dream->tagAdd('sel', '1.12', '1.19');
type_into($app, $dream, 'Control-b');
$interp->insert('end', 'water & "fear" -- it\'s mine');
type_into($app, $interp, 'End');

# Save: the chooser offers a name; the name joins the history.
answer($app, { title => qr/Save/, fill => [$db], button => 'Save' });
ok(run_ok($app, 'first save', sub { $app->save_button }), 'the save completes');
ok(-s $db, 'the database file is written');
ok(!-e "$db.old", 'no ".old" before a second save');
ok(!$app->diary->is_changed, 'saving clears the changed flag');
is_deeply($app->options->{'file-history'}, [$db], 'the file joins the history');
my $menu = $app->{w}{menus}{File};
ok(!(grep { $menu->entrycget($_, '-label') eq "Open $db" } 0 .. $menu->index('end')),
    'the File menu keeps the entries it was built with until a restart');

my ($dreams) = read_database($db, 'moon river');
my $stored = $dreams->{todays_date()}[0];
like($stored, qr/tagon<tag>ital<tag>.*text<tag>over<tag>.*tagoff<tag>ital/s, 'the italic stretch is stored');
like($dreams->{todays_date()}[1], qr/water &amp; &ldquo;fear&rdquo; &ndash; it&rsquo;s mine/,
    'the interpretation is stored entity-encoded');

# Ctrl-C copies and changes nothing; a typed key does, and Cancel at the
# quit question keeps the window.
type_into($app, $interp, 'Control-c');
ok(!$app->diary->is_changed, 'Ctrl-C leaves the database unchanged');
type_into($app, $interp, 'period');
ok($app->diary->is_changed, 'a typed key marks it changed');
answer($app, { title => qr/^Save changes\?$/, button => 'Cancel' });
run_ok($app, 'quit, cancel', sub { $app->quit_button });
type_into($app, $interp, 'BackSpace');
ok(!$app->diary->is_changed, 'erasing it again leaves the database as saved');

type_into($app, $dream, qw(space w a v e s));
ok(run_ok($app, 'second save', sub { $app->save_button }), 'the second save needs no chooser');
ok(-s "$db.old", 'the second save keeps the previous file as ".old"');

type_into($app, $dream, 'exclam');
answer($app, { title => qr/^Save changes\?$/, button => 'Save' });
ends_program($app, 'quit with Save', sub { $app->quit_button });
($dreams) = read_database($db, 'moon river');
like($dreams->{todays_date()}[0], qr/waves!/, 'quitting with Save stores the last edit');

type_into($app, $dream, 'x');
answer($app, { title => qr/^Save changes\?$/, button => 'Discard' });
ends_program($app, 'quit with Discard', sub { $app->quit_button });
($dreams) = read_database($db, 'moon river');
unlike($dreams->{todays_date()}[0], qr/waves!x/, 'Discard does not save');
$app->mw->destroy;

# A restart: the File menu lists the history; a wrong passphrase asks again.
$app = new_app();
($dream, $interp) = $app->text_areas;
my $file_menu = $app->{w}{menus}{File};
my @labels = map { $file_menu->entrycget($_, '-label') } 0 .. $file_menu->index('end');
ok((grep { $_ eq "Open $db" } @labels), 'the File menu offers the saved file');
answer($app,
    { title => qr/^Please enter your pass-phrase$/, fill => ['moon'], button => 'OK' },
    { title => qr/^Your entry was invalid. Please re-enter$/, fill => ['  moon   river  '], button => 'OK' });
run_ok($app, 'open with a wrong, then the right passphrase', sub {
    $file_menu->invoke($file_menu->index("Open $db"));
});
is($dream->get('1.0', 'end - 1 char'), 'Flying over the sea waves!', 'the entry is back');
is_deeply([map { "$_" } $dream->tagRanges('ital')], ['1.7', '1.11'], 'with its italics');
is_deeply([map { "$_" } $dream->tagRanges('bold')], ['1.12', '1.19'], 'and its bold stretch');
is($interp->get('1.0', 'end - 1 char'), "water & \x{201c}fear\x{201d} \x{2013} it\x{2019}s mine",
    'the interpretation shows typographic quotes and dashes');
ok(!$app->diary->is_changed, 'an opened database is unchanged');

# Cancel at the passphrase prompt leaves the window as it was.
# (A trailing space alone is no change: the stored text drops it.)
type_into($app, $dream, 'space');
ok(!$app->diary->is_changed, 'a trailing space alone changes nothing that is saved');
type_into($app, $dream, 'x');
answer($app, { text => qr/save the current database/, button => 'No' },
    { title => qr/pass-phrase/, text => qr/\Q$db\E.*cannot be recovered/s, button => 'Cancel' });
ok(!run_ok($app, 'cancelled passphrase', sub { $app->open_database($db) }), 'the open says it did not happen');
is($dream->get('1.0', 'end - 1 char'), 'Flying over the sea waves! x', 'the changed entry is still shown');
ok($app->diary->is_changed, 'and still unsaved');

done_testing;
