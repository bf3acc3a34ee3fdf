package Noctilog::Dates;
# Dates as the user types them and as the date field shows them, through
# Date::Manip (loaded on first use: it is slow to load).
use strict;
use warnings;
use Exporter 'import';

our @EXPORT_OK = qw(parse_date_key format_date_field);

my $date;

sub _date {
    unless ($date) {
        require Date::Manip::Date;
        $date = Date::Manip::Date->new;
    }
    return $date;
}

# Any text the date library understands ("today", "2009-05-14",
# "May 14 2009") -> "YYYYMMDD", or undef.
sub parse_date_key {
    my ($text) = @_;
    return undef unless defined $text && $text =~ /\S/;
    my $d = _date()->new_date;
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
