package Noctilog::Dates;
# Dates as the user types them and as the date field shows them, through
# Date::Manip (loaded on first use: it is slow to load), and "today", read
# from the clock each time it is needed: a diary left open over midnight
# must see the new day.
use strict;
use warnings;
use POSIX ();
use Exporter 'import';

our @EXPORT_OK = qw(parse_date_key format_date_field todays_date now set_clock);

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

# "20090514" -> "Thursday, May 14 2009"
sub format_date_field {
    my ($key) = @_;
    return undef unless defined $key && $key =~ /^\d{8}\z/;
    my $d = _date()->new_date;
    return undef if $d->parse_date($key) ;
    return $d->printf('%A, %b %e %Y');
}

1;
