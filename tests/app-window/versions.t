#!/usr/bin/perl
# Versions as a person meets them, with real X input against the diary in
# its own process: a second Ctrl-S with nothing changed leaves the version
# before in NAME.old; a save after another program wrote the file asks,
# and neither "Replace" nor "Reload" loses a version.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::RealBin/lib", "$FindBin::RealBin/../../app/lib";
use Test::More;
use POSIX qw(strftime);
use WindowTest;
use XInput;
use Noctilog::Database qw(read_database write_database);
use Noctilog::Export qw(word_index_of);
use Noctilog::TaggedText qw(tagged_text_runs);

start_xvfb();
my $home = tmp_home();
my $log = "$home/out.txt";
my $db = "$home/night.db";
my $passphrase = 'barn owl';
my $today = strftime('%Y%m%d', localtime);

# The texts of a database file, all entries joined.
sub texts_of {
    my ($file) = @_;
    my ($dreams) = eval { read_database($file, $passphrase) } or return "unreadable: $@";
    return join ' | ', map { join '', tagged_text_runs($dreams->{$_}[0]) } sort keys %$dreams;
}

# Another program saves a diary of its own there, once the window's own
# save has let go of the file.
sub others_write {
    my ($text) = @_;
    my %d = ('20000101' => [$text, '', 7]);
    for (1 .. 100) {
        return 1 if eval { write_database($db, $passphrase, \%d, word_index_of(\%d)) };
        die $@ unless $@ =~ /is being saved by another program/;
        select undef, undef, undef, 0.1;
    }
    die "the window never let go of $db\n";
}

sub type_and_save {
    my ($main, $text) = @_;
    xdo('mousemove', '--window', $main, 400, 250, 'click', '1');
    xdo('type', '--delay', '30', $text) if length $text;
    xdo('key', 'ctrl+s');
    settle();
}

# The dialog the diary opens over its main window (also titled Noctilog).
sub dialog_over {
    my ($main) = @_;
    for (1 .. 150) {
        my @ids = grep { $_ ne $main } split /\n/, `xdotool search --onlyvisible --name '^Noctilog\$' 2>/dev/null`;
        return $ids[0] if @ids;
        select undef, undef, undef, 0.1;
    }
    return;
}

# Waits until $file holds a text matching $want.
sub file_holds {
    my ($file, $want) = @_;
    for (1 .. 100) {
        return 1 if -e $file && texts_of($file) =~ $want;
        select undef, undef, undef, 0.1;
    }
    return 0;
}

my $pid = start_diary($ROOT, $log);
my $main = window_named('^Noctilog$');
ok($main, 'the window appears') or diag(`cat $log`);
settle();
begin_diary($main, 'A', $passphrase);
type_and_save($main, 'lpha');
ok(window_named('^Save the database as$'), 'the first Ctrl-S asks where to save');
settle();
xdo('key', 'End', ('BackSpace') x 10);
xdo('type', '--delay', '20', $db);
xdo('key', 'Return');
ok(file_holds($db, qr/^Alpha$/), 'the first version is saved');

# --- a second save with nothing changed ---------------------------------------
type_and_save($main, ' beta');
ok(file_holds($db, qr/^Alpha beta$/), 'the second version is saved');
is(texts_of("$db.old"), 'Alpha', 'and the first is NAME.old');
my @before = map { -e $_ ? (stat $_)[1] : 0 } $db, "$db.old";
type_and_save($main, '');
settle();
is(texts_of("$db.old"), 'Alpha', 'Ctrl-S again with nothing changed: NAME.old still holds the version before');
is(texts_of($db), 'Alpha beta', 'and NAME the last');
is_deeply([map { -e $_ ? (stat $_)[1] : 0 } $db, "$db.old"], \@before, 'neither file was written');

# --- another program writes; Replace ------------------------------------------
others_write('theirs first');
type_and_save($main, ' gamma');
my $dialog = dialog_over($main);
ok($dialog, 'saving over what another program wrote asks first');
is(texts_of($db), 'theirs first', 'and writes nothing before the answer');
# Reload is the default; Tab moves to Save As, then Replace.
xdo('key', 'Tab', 'Tab', 'space');
ok(file_holds($db, qr/^Alpha beta gamma$/), 'Replace saves the diary shown');
is(texts_of("$db.old"), 'theirs first', "and the other program's version is NAME.old");

# --- another program writes; Reload --------------------------------------------
others_write('theirs second');
type_and_save($main, ' delta');
$dialog = dialog_over($main);
ok($dialog, 'the next save after another write asks again');
xdo('key', 'Return');
ok(window_named('^Please enter your pass-phrase$'), 'Reload opens the file, asking its passphrase');
settle();
type_passphrase($passphrase);
ok(window_gone('^Please enter your pass-phrase$'), 'the passphrase is taken');
$dialog = dialog_over($main);
ok($dialog, 'the diary says where the version shown before went');
xdo('key', 'Return');
settle();
my ($aside) = glob "$db.mine-*";
ok($aside && file_holds($aside, qr/^Alpha beta gamma delta$/), 'the version shown before is kept in a file of its own')
    or diag(`ls -la $home; cat $log`);
is(texts_of($db), 'theirs second', "the other program's version stays in NAME");
is(texts_of("$db.old"), 'Alpha beta gamma', 'and NAME.old the version it replaced');
like(shown_text($main), qr/theirs second/, 'the window shows what the file holds');

is(quit_diary($main, $pid), 0, 'the diary ends');
done_testing;
