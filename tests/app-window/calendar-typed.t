#!/usr/bin/perl
# The date field's calendar by real X input: a click on a day closes it
# without an error window, and a click outside closes it too.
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
my ($pid, $main) = start_begun_diary($ROOT, $log, 'grey heron');

sub visible { my %v = map { $_ => 1 } grep { length } split /\n/, `xdotool search --onlyvisible --name '' 2>/dev/null`; \%v }

# The calendar: the one window a click on the date field brings up.
sub open_calendar {
    my $before = visible();
    xdo('mousemove', '--window', $main, 280, 57, 'click', '1');
    for (1 .. 50) {
        my ($new) = grep { !$before->{$_} } keys %{ visible() };
        return $new if $new;
        select undef, undef, undef, 0.1;
    }
    return;
}

sub error_shown { window_named_within('^Noctilog error$', 15) }

for my $case (['a day in the third row', 0.5, 0.6], ['outside the calendar', undef, undef]) {
    my ($name, $fx, $fy) = @$case;
    my $calendar = open_calendar();
    ok($calendar, "$name: a click on the date field opens the calendar") or next;
    settle();
    my (undef, undef, $width, $height) = window_geometry($calendar);
    if (defined $fx) {
        xdo('mousemove', '--window', $calendar, int($width * $fx), int($height * $fy), 'click', '1');
    } else {
        xdo('mousemove', '--window', $main, 700, 400, 'click', '1');
    }
    ok(!error_shown(), "$name: no error window");
    my $closed = grep { !visible()->{$calendar} or !select undef, undef, undef, 0.1 } 1 .. 30;
    ok($closed, "$name: the calendar closes");
}
unlike(scalar `cat $log`, qr/Can't call method/, 'nothing failed on the way');

kill 'TERM', $pid;
waitpid $pid, 0;
done_testing;
