package Noctilog::Diary;
# Rules about a diary's dates that need no diary: which keys are dates, and
# how the scale over a list of them is ticked. The diary open in the
# program is a Noctilog::OpenDiary.
use strict;
use warnings;
use Exporter 'import';

our @EXPORT_OK = qw(valid_date_key set_ticks);

# A date key is eight digits naming a real calendar day.
sub valid_date_key {
    my ($key) = @_;
    return 0 unless defined $key && $key =~ /^(\d{4})(\d\d)(\d\d)\z/a;
    my ($y, $m, $d) = ($1, $2, $3);
    return 0 if $m < 1 || $m > 12 || $d < 1;
    my @len = (31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31);
    my $leap = ($y % 4 == 0 && $y % 100 != 0) || $y % 400 == 0;
    return $d <= ($m == 2 && $leap ? 29 : $len[$m - 1]) ? 1 : 0;
}

# Tick interval for a scale over $n entries.
sub set_ticks {
    my ($n) = @_;
    return 1 if $n < 11;
    return 2 if $n <= 20;
    return _ceil_div($n, 10) + 1 if $n <= 99;
    return (_ceil_div($n, 100) + 1) * 5;
}

sub _ceil_div { my ($a, $b) = @_; return int(($a + $b - 1) / $b) }

1;
