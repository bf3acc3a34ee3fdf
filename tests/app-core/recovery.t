#!/usr/bin/perl
# The recovery copy without a display: where it lies (beside the file a
# link names), its mode, that it opens with the diary's passphrase, when it
# is offered (newer than the diary) and that setting it aside keeps it.
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempdir);
use Noctilog::Database qw(write_database read_database);
use Noctilog::Recovery qw(recovery_name write_recovery pending_recovery read_recovery
                          differs_from set_recovery_aside remove_recovery);

my $dir = tempdir(CLEANUP => 1);
my %saved = (20240101 => ['saved dream', '', 5]);
my %words = (saved => { 20240101 => 1 }, dream => { 20240101 => 1 });
mkdir "$dir/real" or die;
my $diary = "$dir/real/night.db";
write_database($diary, 'pw', \%saved, \%words);
symlink 'real/night.db', "$dir/link.db" or die;

is(recovery_name("$dir/link.db"), "$dir/real/night.db.recover", 'the copy sits beside the file a link names');
is(pending_recovery("$dir/link.db"), undef, 'no copy, nothing offered');

my %unsaved = (%saved, 20240102 => ['typed before the crash', '', 7]);
write_recovery("$dir/link.db", 'pw', \%unsaved, \%words);
my $copy = "$dir/real/night.db.recover";
ok(-f $copy && !-l "$dir/link.db.recover", 'written beside the real file, no copy beside the link');
is((stat $copy)[2] & 07777, 0600, 'mode 0600');
ok(!-e "$copy.old", 'rewriting the copy keeps no .old of it');
is_deeply([read_database($copy, 'pw')]->[0], \%unsaved, 'the copy is a diary in the database format, same passphrase');
ok(!eval { read_recovery($copy, 'other'); 1 }, 'another passphrase does not read it');

my $t = time;
utime $t - 100, $t - 100, $diary;
is(pending_recovery($diary), $copy, 'a copy newer than the diary is offered');
my ($d, $w) = read_recovery($copy, 'pw');
ok(differs_from(\%saved, \%words, $d, $w), 'it differs from the diary as saved');
ok(!differs_from(\%unsaved, \%words, $d, $w), 'and not from the unsaved diary it was written from');
utime $t, $t, $diary;
utime $t - 100, $t - 100, $copy;
is(pending_recovery($diary), undef, 'a copy older than the diary (a save came later) is not offered');

is(set_recovery_aside($copy), "$copy.old", 'set aside');
ok(!-e $copy && -f "$copy.old", 'kept as .recover.old, out of the way of the next open');
write_recovery($diary, 'pw', \%unsaved, \%words);
remove_recovery($diary);
ok(!-e $copy && -f "$copy.old", 'a save removes the copy, the one set aside stays');
write_recovery($diary, 'pw', \%unsaved, \%words);
is(set_recovery_aside($copy), "$copy.old.2", 'a second copy set aside keeps the first');

done_testing;
