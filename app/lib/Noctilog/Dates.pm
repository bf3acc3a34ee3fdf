package Noctilog::Dates;
# Dates as the user types them (read by Date::Manip, loaded on first use:
# it is slow to load) and as the date field shows them, and "today", read
# from the clock each time it is needed: a diary left open over midnight
# must see the new day.
use strict;
use warnings;
use POSIX ();
use Exporter 'import';

our @EXPORT_OK = qw(parse_date_key format_date_field todays_date now set_clock
                    days_in_month weekday MONTH_NAMES WEEKDAY_NAMES);

use constant MONTH_NAMES   => qw(January February March April May June July August
                                 September October November December);
use constant WEEKDAY_NAMES => qw(Monday Tuesday Wednesday Thursday Friday Saturday Sunday);

my $date;
my $clock = sub { time };

# The clock every "today" and "tomorrow" is read from; tests hand in a
# fake one. Without an argument the system clock is back.
sub set_clock {
    my ($code) = @_;
    $clock = $code || sub { time };
    return;
}

sub now { $clock->() }

# Today as a date key, in local time (TZ applies).
sub todays_date { POSIX::strftime('%Y%m%d', localtime now()) }

sub _date {
    unless ($date) {
        require Date::Manip::Date;
        $date = Date::Manip::Date->new;
    }
    return $date;
}

# Any text the date library understands ("today", "2009-05-14",
# "May 14 2009") -> "YYYYMMDD", or undef. Words such as "tomorrow" count
# from the same clock as todays_date.
sub parse_date_key {
    my ($text) = @_;
    return undef unless defined $text && $text =~ /\S/;
    my $base = _date();
    $base->config('forcedate', POSIX::strftime('%Y-%m-%d-%H:%M:%S', localtime now()));
    my $d = $base->new_date;
    return undef if $d->parse($text);
    return $d->printf('%Y%m%d');
}

# "20090514" -> "Thursday, May 14 2009", in English whatever the locale, or
# undef for a key that is no day (of the Gregorian calendar, years 1 to
# 9999). Worked out here, not by the date library: the results list shows
# a date for every hit, and the library takes a good part of a millisecond
# for each.
sub format_date_field {
    my ($key) = @_;
    return undef unless defined $key && $key =~ /^(\d{4})(\d\d)(\d\d)\z/a;
    my ($y, $m, $d) = ($1 + 0, $2 + 0, $3 + 0);
    return undef unless $y >= 1 && $m >= 1 && $m <= 12 && $d >= 1 && $d <= days_in_month($y, $m);
    return sprintf '%s, %s %2d %04d', (WEEKDAY_NAMES)[weekday($y, $m, $d)], substr((MONTH_NAMES)[$m - 1], 0, 3),
        $d, $y;
}

sub days_in_month {
    my ($y, $m) = @_;
    my $leap = ($y % 4 == 0 && $y % 100 != 0) || $y % 400 == 0;
    return 29 if $m == 2 && $leap;
    return (31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31)[$m - 1];
}

# Day of the week, 0 = Monday .. 6 = Sunday (Sakamoto's rule).
sub weekday {
    my ($y, $m, $d) = @_;
    my @t = (0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4);
    $y-- if $m < 3;
    my $sunday_first = ($y + int($y / 4) - int($y / 100) + int($y / 400) + $t[$m - 1] + $d) % 7;
    return ($sunday_first + 6) % 7;
}

1;
