#!/usr/bin/perl
# Where the file choosers start, by real X input only: the program is
# started from a folder that is neither the home folder nor the diary's,
# and each chooser is answered with a bare name. With no diary the save
# lands in the home folder; once a diary is open, opening and exporting
# start in its folder.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::RealBin/lib", "$FindBin::RealBin/../../app/lib";
use Test::More;
use File::Temp qw(tempdir);
use WindowTest;
use XInput;
use Noctilog::Database qw(write_database);

start_xvfb();
my $home = tmp_home();
my $elsewhere = tempdir(CLEANUP => 1);
my $log = "$home/out.txt";
my $passphrase = 'tawny owl';
mkdir "$home/sub" or die "mkdir: $!";
write_database("$home/sub/other.db", $passphrase, { '20240101' => ['a moth at the lamp', '', 5] }, {});

chdir $elsewhere or die "chdir: $!";
my $pid = start_diary($ROOT, $log);
my $main = window_named('^Noctilog$');
ok($main, 'the window appears') or diag(`cat $log`);
settle();

# No diary yet: the save chooser starts in the home folder.
begin_diary($main, 'A', $passphrase);
ok(save_as_typed('first.db'), 'Ctrl-S asks where to save');
ok(window_named('^first\.db .+ Noctilog$'), 'the diary is saved');
ok(-s "$home/first.db", 'a bare name lands in the home folder');
ok(!-e "$elsewhere/first.db", 'not in the folder the program was started from');

# File menu as built at start: New, Open Database, Save, Export, Quit.
ok(open_from_file_menu($main, 0, 5), 'File > Open Database');
ok(window_named('^Select the database to open$'), 'the open chooser appears');
settle();
xdo('type', '--delay', '20', 'sub/other.db');
xdo('key', 'Return');
ok(window_named('^Please enter your pass-phrase$'), 'a name relative to the diary\'s folder is found');
settle();
type_passphrase($passphrase);
ok(window_named('^other\.db .+ Noctilog$'), 'and opened');
settle();

ok(open_from_file_menu($main, 2, 5), 'File > Export');
ok(window_named('^Export the diary$'), 'the export asks the format');
settle();
xdo('key', 'Return');
ok(window_named('^Export the diary to$'), 'the export chooser appears');
settle();
xdo('key', 'End', ('BackSpace') x 20);
xdo('type', '--delay', '20', 'moth.html');
xdo('key', 'Return');
ok(window_gone('^Export the diary to$'), 'the chooser takes the name');
my $written = grep { -s "$home/sub/moth.html" or !select undef, undef, undef, 0.1 } 1 .. 150;
ok($written, 'the export lands next to the open diary');
settle();
xdo('key', 'Return');    # the message that the export is done
ok(!-e "$home/moth.html" && !-e "$elsewhere/moth.html", 'and nowhere else');

is(quit_diary($main, $pid), 0, 'quit');
done_testing;
