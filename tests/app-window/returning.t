#!/usr/bin/perl
# Someone who writes every night, by real X input only: the first night saves a new diary; the next
# start offers it (a wrong passphrase is said and asked again), the night's
# dream goes in and is saved; a start where the offer is declined with
# Escape leaves the empty window, and a new diary saved under the old name
# asks first and, told no, leaves the old diary untouched. Both dreams are
# in the file at the end.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::RealBin/lib", "$FindBin::RealBin/../../app/lib";
use Test::More;
use Digest::MD5 qw(md5_hex);
use POSIX ();
use WindowTest;
use XInput;
use Noctilog::Database qw(read_database);
use Noctilog::TaggedText qw(tagged_text_runs);

start_xvfb();

my $offer = '^Please enter your pass-phrase$';
sub file_sum { open my $fh, '<:raw', $_[0] or return ''; local $/; md5_hex(<$fh>) }

sub texts_in {
    my ($db, $passphrase) = @_;
    my ($dreams) = eval { read_database($db, $passphrase) };
    return [sort map { join '', tagged_text_runs($dreams->{$_}[0]) } keys %{ $dreams || {} }];
}

{
    my $with = 'without a window manager';
    my $home = tmp_home();
    my $log = "$home/out.txt";
    my $db = "$home/night.db";
    my $passphrase = 'owl at dusk';

    # --- the first night: a new diary --------------------------------
    my $pid = start_diary($ROOT, $log);
    my $main = window_named('^Noctilog$');
    ok($main, "$with: the window appears") or diag(`cat $log`);
    settle();
    begin_diary($main, 'A', $passphrase);
    xdo('mousemove', '--window', $main, 400, 250, 'click', '1');
    xdo('key', 'End');
    xdo('type', '--delay', '30', 'n owl sang');
    ok(save_as_typed($db), "$with: the first save asks where");
    ok(window_named('^night\.db .+ Noctilog$'), "$with: saved, the title names the diary");
    is(quit_diary($main, $pid), 0, "$with: quit");

    # --- the next night: the diary is offered ------------------------
    $pid = start_diary($ROOT, $log);
    ok(window_named($offer), "$with: the next start offers the diary");
    settle();
    type_passphrase('wrong words');
    ok(window_named('^Your entry was invalid'), "$with: a wrong passphrase is said, and asked again");
    settle();
    type_passphrase($passphrase);
    $main = window_named('^night\.db .+ Noctilog$');
    ok($main, "$with: the right one opens it, named in the title");
    settle();
    ok(go_to_date_typed('tomorrow'), "$with: Ctrl-G goes to the next night");
    xdo('mousemove', '--window', $main, 400, 250, 'click', '1');
    xdo('type', '--delay', '30', 'The owl came back');
    ok(window_named('^\* night\.db .+ Noctilog$'), "$with: the title marks the unsaved change");
    xdo('key', 'ctrl+s');
    ok(window_named('^night\.db .+ Noctilog$'), "$with: and the save clears the mark");
    settle();
    is(quit_diary($main, $pid), 0, "$with: saved and quit");
    is_deeply(texts_in($db, $passphrase), ['An owl sang', 'The owl came back'],
        "$with: both nights are in the diary");

    # --- declining the offer: a new diary asks before replacing -------
    my $before = file_sum($db);
    $pid = start_diary($ROOT, $log);
    ok(window_named($offer), "$with: offered again");
    settle();
    xdo('key', 'Escape');
    ok(window_gone('pass-phrase'), "$with: Escape declines it");
    $main = window_named('^Noctilog$');
    ok($main && wait_exit($pid, 5) eq 'still running', "$with: and leaves the empty window");
    settle();
    begin_diary($main, 'X', 'other words');
    xdo('mousemove', '--window', $main, 400, 250, 'click', '1');
    ok(save_as_typed($db), "$with: the new diary asks where to save");
    ok(window_gone('^Save the database as$'), "$with: the old name given");
    ok(other_window_named('^Noctilog$', $main), "$with: a question comes before replacing it");
    settle();
    xdo('key', 'Return');
    settle();
    is(file_sum($db), $before, "$with: its default, Cancel, leaves the diary untouched");
    is(wait_exit($pid, 5), 'still running', "$with: and the window open");
    kill 'TERM', $pid;
    waitpid $pid, 0;
    is_deeply(texts_in($db, $passphrase), ['An owl sang', 'The owl came back'],
        "$with: the diary still opens with its passphrase");
}

done_testing;
