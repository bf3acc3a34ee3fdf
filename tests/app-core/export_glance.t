# The figures of "Years at a glance" (window and exported page): every day
# of a year in its weekday row and week column, entries per month, and the
# year's most frequent index words without the common small ones, checked
# against the system's calendar and a count done the plain way.
use strict;
use warnings;
use Test::More;
use POSIX ();
use Noctilog::Database qw(database_text parse_database_text);
use Noctilog::Glance qw(years_with_entries year_calendar top_words_by_year day_colours date_label);

sub system_day {
    my ($key) = @_;
    my ($y, $m, $d) = $key =~ /^(\d{4})(\d\d)(\d\d)\z/;
    my @t = (0, 0, 12, $d, $m - 1, $y - 1900);
    return (POSIX::strftime('%u', @t) - 1, POSIX::strftime('%A, %B %-d %Y', @t));
}

srand 7;
my %dreams;
for my $y (1999 .. 2001, 2024, 2100) {
    for my $day (1 .. 366) {
        my $key = POSIX::strftime('%Y%m%d', 0, 0, 12, $day, 0, $y - 1900);
        next unless $key =~ /^$y/ && rand() < 0.4;
        $dreams{$key} = ['', '', (0 .. 9, 'x', undef)[rand 12]];
    }
}
$dreams{'not a date'} = ['', '', 5];
is_deeply [years_with_entries(\%dreams)], [1999, 2000, 2001, 2024, 2100], 'the years with entries';

for my $year (1999, 2000, 2024, 2100) {
    my $cal = year_calendar(\%dreams, $year);
    my @days = @{ $cal->{days} };
    is scalar @days, ($year % 4 == 0 && $year != 2100 ? 366 : 365), "$year: every day";
    my (@bad, %months);
    my $week = 0;
    for my $i (0 .. $#days) {
        my $day = $days[$i];
        my ($weekday, $label) = system_day($day->{date});
        push @bad, "$day->{date} weekday" unless $day->{weekday} == $weekday;
        push @bad, "$day->{date} label" unless date_label($day->{date}) eq $label;
        my $month_label = $day->{day} == 1 ? substr((split /, | /, $label)[1], 0, 3) : '';
        push @bad, "$day->{date} month label" unless ($day->{month_label} // '') eq $month_label;
        $week++ if $i && $weekday == 0;
        push @bad, "$day->{date} week" unless $day->{week} == $week;
        my $entry = $dreams{$day->{date}};
        my $want = !$entry ? undef : defined $entry->[2] && $entry->[2] =~ /^\d\z/ ? $entry->[2] : 5;
        push @bad, "$day->{date} intensity" unless ($day->{intensity} // 'none') eq ($want // 'none');
        $months{$day->{month}}++ if $entry;
    }
    is "@bad", '', "$year: weekday, week column, label and intensity of each day";
    is $cal->{weeks}, $week + 1, "$year: $cal->{weeks} week columns";
    is_deeply $cal->{months}, [map { $months{$_} // 0 } 1 .. 12], "$year: entries per month";
    is $cal->{entries}, scalar(grep { /^$year/ } keys %dreams), "$year: entries";
}

subtest 'the words of each year' => sub {
    my %index;
    my @words = qw(lantern sea ocean moon and the was with of silver it 2024 ab abc);
    for my $key (grep { /^\d{8}\z/ } keys %dreams) {
        $index{$words[$_]}{$key} = 1 for grep { rand() < 0.3 } 0 .. $#words;
    }
    $index{"caf\x{e9}"} = { 20240101 => 1, 20240102 => 1 };
    my $top = top_words_by_year(\%index, 5);
    for my $year (1999, 2024) {
        my %count;
        for my $w (keys %index) {
            next if $w =~ /^(?:and|the|was|with|of|it|2024|ab)\z/;
            $count{$w} = grep { /^$year/ } keys %{ $index{$w} };
        }
        my @want = (sort { $count{$b} <=> $count{$a} || $a cmp $b } grep { $count{$_} } keys %count)[0 .. 4];
        is_deeply [map { $_->[0] } @{ $top->{$year} }], \@want, "$year: the five most frequent, common words left out";
        is_deeply [map { $_->[1] } @{ $top->{$year} }], [@count{@want}], "$year: counted in days";
    }
    # The index as an open reads it, its sets still in the file's text.
    my (undef, $read) = parse_database_text(database_text({}, \%index));
    is_deeply top_words_by_year($read, 5), $top, 'an index read from a diary gives the same words';
    is_deeply [keys %{ tied(%$read)->loaded }], [], 'and counting made none of its sets';
};

is_deeply [day_colours(3, { dreambg => [0 .. 9], dreamfg => ['a' .. 'j'] })], [3, 'd'], 'a day in its entry\'s colours';
is_deeply [day_colours(undef, { dreambg => [0 .. 9], dreamfg => ['a' .. 'j'] })], [], 'a day without an entry in none';
is date_label('20230230'), '20230230', 'a key that is no date stays as it is';

done_testing;
