package Noctilog::UI::MenuLetters;
# The underlined letter of each label in a menu (or a menu bar): the one
# key that picks it while the menu is open. No two labels of one menu share
# a key; every label gets a word's first letter where one is free, and only
# then one from inside a word. No display needed.
use strict;
use warnings;
use Exporter 'import';

our @EXPORT_OK = qw(underline_positions);

# underline_positions(@labels) -> a position in each label, or -1 for a
# label left without a free letter.
sub underline_positions {
    my (@labels) = @_;
    my %taken;
    my @positions = (-1) x @labels;
    for my $inside (0, 1) {
        for my $n (grep { $positions[$_] < 0 } 0 .. $#labels) {
            my $label = $labels[$n];
            my ($at) = grep {
                my $c = substr($label, $_, 1);
                $c =~ /[[:alnum:]]/ && !$taken{ lc $c }
                    && ($inside || $_ == 0 || substr($label, $_ - 1, 1) !~ /[[:alnum:]]/)
            } 0 .. length($label) - 1;
            next unless defined $at;
            $taken{ lc substr($label, $at, 1) } = 1;
            $positions[$n] = $at;
        }
    }
    return @positions;
}

1;
