package Noctilog::Intensity;
# An entry's intensity: a digit kept as the entry's third element, with a
# name for each kind and one default (Average) for an entry that has none
# or one the diary does not know. Every part of the program asks here.
use strict;
use warnings;
use Exporter 'import';

our @EXPORT_OK = qw(DEFAULT_INTENSITY intensity_or_default intensity_names
                    last_intensity intensity_description empty_entry);

use constant DEFAULT_INTENSITY => 5;

# Names, indexed by intensity; 0 has none.
my @NAMES = ('', 'Joyful', 'Transcendent', 'Past Life', 'Prophetic',
             'Average', 'Lucid', 'Intense', 'Nightmare', 'Epic');

sub intensity_names { @NAMES }

# The highest intensity there is (the lowest is 0).
sub last_intensity { $#NAMES }

# The name of intensity $i, or undef for one without a name.
sub intensity_description {
    my ($i) = @_;
    return defined $i && $i =~ /\A[1-9]\z/a ? $NAMES[$i] : undef;
}

# $i as the window shows and colours it: itself when it is a digit the
# colour lists cover, the default otherwise.
sub intensity_or_default {
    my ($i) = @_;
    return defined $i && $i =~ /\A[0-9]\z/a ? $i : DEFAULT_INTENSITY;
}

# A new entry: no text, no interpretation, the default intensity.
sub empty_entry { ['', '', DEFAULT_INTENSITY] }

1;
