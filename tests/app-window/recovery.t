#!/usr/bin/perl
# A crash loses no typing, by real X input only: words typed after a save
# reach the recovery copy once the typing pauses; the program is killed
# (kill -9); the next start opens the diary and offers the copy; Recover
# brings the words back as unsaved changes, and the save removes the copy.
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

# True once the condition holds (checked every tenth of a second, 15 s).
sub within {
    my ($holds) = @_;
    for (1 .. 150) {
        return 1 if $holds->();
        select undef, undef, undef, 0.1;
    }
    return 0;
}

my $home = tmp_home();
my $log = "$home/out.txt";
my $db = "$home/night.db";
my $copy = "$db.recover";
my $passphrase = 'moth wings';

my ($pid, $main) = start_saved_diary($ROOT, $log, $db, $passphrase, ' moth');
ok(!-e $copy, 'a saved diary has no recovery copy');
xdo('mousemove', '--window', $main, 400, 250, 'click', '1');
xdo('key', 'End');
xdo('type', '--delay', '30', ' circled the lamp');
ok(within(sub { -f $copy }), 'the recovery copy appears once the typing pauses');
is((stat $copy)[2] & 07777, 0600, 'readable by its owner alone');
kill 'KILL', $pid;
waitpid $pid, 0;

$pid = start_diary($ROOT, $log);
ok(window_named('^Please enter your pass-phrase$'), 'the next start offers the diary');
settle();
type_passphrase($passphrase);
$main = window_named('^Noctilog$');
ok(other_window_named('^Noctilog$', $main), 'and then the recovery copy');
settle();
xdo('key', 'Return');
ok(window_named('^\* night\.db .+ Noctilog$'), 'Recover: the diary is open with unsaved changes');
$main = window_named('^\* night\.db .+ Noctilog$');
settle();
like(shown_text($main), qr/A moth circled the lamp/, 'the typed words are back');
xdo('key', 'ctrl+s');
ok(window_named('^night\.db .+ Noctilog$'), 'saved');
ok(within(sub { !-e $copy }), 'the save removes the copy');
my ($dreams) = read_database($db, $passphrase);
is_deeply([map { join '', tagged_text_runs($_->[0]) } values %$dreams], ['A moth circled the lamp'],
    'the diary holds the recovered words');
is(quit_diary($main, $pid), 0, 'quit');

done_testing;
