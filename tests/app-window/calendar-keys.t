#!/usr/bin/perl
# After a date is picked in the calendar, by real X input, the date field's
# Up and Down still step from entry to entry: a day picked, then Up, Up,
# Down shows the entry of the day after it.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::RealBin/lib", "$FindBin::RealBin/../../app/lib";
use Test::More;
use POSIX qw(strftime mktime);
use WindowTest;
use XInput;
use Noctilog::Database qw(write_database);

start_xvfb();
my $home = tmp_home();
my $log = "$home/out.txt";
my $passphrase = 'little egret';
# One entry a day, from six weeks before today to six weeks after.
my @now = localtime;
my %dreams = map {
    my $day = strftime('%Y%m%d', localtime(mktime(0, 0, 12, $now[3] + $_, $now[4], $now[5])));
    ($day => ["day $day", '', 5]);
} -42 .. 42;
write_database("$home/days.db", $passphrase, \%dreams, {});

my $pid = start_diary($ROOT, $log);
my $main = window_named('^Noctilog$');
ok($main, 'the window appears') or diag(`cat $log`);
settle();
ok(open_from_file_menu($main, 0, 5), 'File > Open Database');
ok(window_named('^Select the database to open$'), 'the open chooser appears');
settle();
xdo('type', '--delay', '20', 'days.db');
xdo('key', 'Return');
ok(window_named('^Please enter your pass-phrase$'), 'its passphrase is asked');
settle();
type_passphrase($passphrase);
ok(window_named('^days\.db .+ Noctilog$'), 'the diary opens');
settle();

# A day in the calendar's third row, picked with a click.
sub pick_day {
    my %before = map { $_ => 1 } split /\n/, `xdotool search --onlyvisible --name '' 2>/dev/null`;
    xdo('mousemove', '--window', $main, 280, 57, 'click', '1');
    my $calendar;
    for (1 .. 50) {
        ($calendar) = grep { length && !$before{$_} } split /\n/, `xdotool search --onlyvisible --name '' 2>/dev/null`;
        last if $calendar;
        select undef, undef, undef, 0.1;
    }
    return 0 unless $calendar;
    settle();
    my (undef, undef, $width, $height) = window_geometry($calendar);
    xdo('mousemove', '--window', $calendar, int($width * 0.5), int($height * 0.6), 'click', '1');
    settle();
    return 1;
}

ok(pick_day(), 'a click on the date field opens the calendar and a day is picked');
my ($picked) = shown_text($main) =~ /day (\d{8})/;
ok($picked, 'the picked day\'s entry is shown');
ok(pick_day(), 'the same day is picked again');
xdo('key', 'Up', 'Up', 'Down');
settle();
my ($y, $m, $d) = ($picked // '20000101') =~ /(\d{4})(\d\d)(\d\d)/;
my $after = strftime('%Y%m%d', localtime(mktime(0, 0, 12, $d + 1, $m - 1, $y - 1900)));
like(shown_text($main), qr/day $after/, 'Up, Up, Down then show the entry of the day after');
unlike(scalar `cat $log`, qr/error|Can't/i, 'nothing failed on the way');

kill 'TERM', $pid;
waitpid $pid, 0;
done_testing;
