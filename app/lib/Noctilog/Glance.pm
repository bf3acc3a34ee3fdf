package Noctilog::Glance;
# The diary year by year: a calendar of the year's days with the intensity
# of each entry, entries per month and the words that came back most often.
# Both the "Years at a glance" window and the HTML export draw from these
# figures, so they always agree.
use strict;
use warnings;
use feature 'unicode_strings';
use Noctilog::WordIndex qw(short_word);
use Noctilog::Intensity ();
use Noctilog::Dates qw(days_in_month weekday MONTH_NAMES WEEKDAY_NAMES);
use Exporter 'import';

our @EXPORT_OK = qw(
    years_with_entries year_calendar top_words_by_year day_colours date_label
    MONTH_NAMES WEEKDAY_NAMES
);


# Words too common to say anything about a dream, beyond those the index
# already leaves out.
my %COMMON = map { $_ => 1 } qw(
    a about above after again against all also am and any are as at be because
    been before being below between both but by can could did do does doing down
    during each few for from further had has have having he her here hers herself
    him himself his how i if into is it its itself just me more most my myself no
    nor not now of off once only or other our ours ourselves out over own same
    she should so some such than their theirs them themselves then there these
    this those through to too under until up very was we were what when where
    which while who whom why will with would you your yours yourself yourselves
    im ive id dont didnt was were there's it's i'm i've don't didn't
    then than like just got get went came one two back still even
);

# The years that hold at least one dated entry, ascending.
sub years_with_entries {
    my ($dreams) = @_;
    my %years;
    for (keys %$dreams) { $years{$1} = 1 if /^(\d{4})\d{4}\z/a }
    return sort { $a <=> $b } keys %years;
}

sub _intensity {
    my ($entry) = @_;
    my $i = ref $entry eq 'ARRAY' ? $entry->[2] : undef;
    return Noctilog::Intensity::intensity_or_default($i);
}

# year_calendar(\%dreams, $year) -> {
#   year, weeks (columns), entries (count),
#   days   => [ { date, month (1-12), day, weekday (0 = Monday), week (column),
#               intensity (undef on a day without an entry) }, ... ],
#   months => [ twelve entry counts ],
# }
# Weeks run Monday to Sunday; week 0 holds January 1.
sub year_calendar {
    my ($dreams, $year) = @_;
    my $first = weekday($year, 1, 1);
    my (@days, @months);
    my $n = 0;
    for my $m (1 .. 12) {
        $months[$m - 1] = 0;
        for my $d (1 .. days_in_month($year, $m)) {
            my $date = sprintf '%04d%02d%02d', $year, $m, $d;
            my $entry = $dreams->{$date};
            my $slot = $first + $n++;
            # The first day of a month carries its short name, drawn above its week.
            push @days, { date => $date, month => $m, day => $d, weekday => $slot % 7,
                          week => int($slot / 7), intensity => $entry ? _intensity($entry) : undef,
                          month_label => $d == 1 ? substr((MONTH_NAMES)[$m - 1], 0, 3) : undef };
            $months[$m - 1]++ if $entry;
        }
    }
    my $entries = 0;
    $entries += $_ for @months;
    return { year => $year, weeks => $days[-1]{week} + 1, entries => $entries,
             days => \@days, months => \@months };
}

# top_words_by_year(\%word_index, $n) -> { year => [ [word, days], ... ] }:
# per year the $n index words found on the most days of that year (ties in
# alphabetical order), without the common small words.
sub top_words_by_year {
    my ($words, $n) = @_;
    # An index read with its diary gives its sets' dates without making
    # every set (Noctilog::Dump::SetMap).
    my $index = tied %$words;
    my $dates_of = $index && $index->can('members') ? sub { $index->members($_[0]) }
        : sub { ref $words->{$_[0]} eq 'HASH' ? keys %{ $words->{$_[0]} } : () };
    my %count;
    for my $word (keys %$words) {
        next if length($word) < 3 || $COMMON{$word} || short_word($word) || $word =~ /^\d+\z/a;
        my %days;
        $days{ substr $_, 0, 4 }++ for grep { /^\d{8}\z/a } $dates_of->($word);
        $count{$_}{$word} = $days{$_} for keys %days;
    }
    my %top;
    for my $year (keys %count) {
        my $c = $count{$year};
        my @best = sort { $c->{$b} <=> $c->{$a} || $a cmp $b } keys %$c;
        splice @best, $n if @best > $n;
        $top{$year} = [map { [$_, $c->{$_}] } @best];
    }
    return \%top;
}

# The colours of a day of intensity $i: the entry's own colours as the
# diary shows them (fill: the dream background, outline: the dream text
# colour). Nothing for a day without an entry. An intensity the diary does
# not know (from a damaged or foreign file) gets the neutral grey of "no
# intensity", with readable text on it.
sub day_colours {
    my ($i, $colours) = @_;
    return () unless defined $i;
    return ($colours->{dreambg}[$i], $colours->{dreamfg}[$i]) if $i =~ /\A[0-9]\z/a;
    return ($colours->{dreambg}[0], 'black');
}

# "Thursday, May 14 2009" for a date key; other keys as they are.
sub date_label {
    my ($key) = @_;
    return $key unless defined $key && $key =~ /^(\d{4})(\d\d)(\d\d)\z/a
        && $2 >= 1 && $2 <= 12 && $3 >= 1 && $3 <= days_in_month($1, $2);
    my ($y, $m, $d) = ($1, $2 + 0, $3 + 0);
    return sprintf '%s, %s %d %d', (WEEKDAY_NAMES)[weekday($y, $m, $d)], (MONTH_NAMES)[$m - 1], $d, $y;
}

1;
