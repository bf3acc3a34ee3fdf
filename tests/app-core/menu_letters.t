# The menus' underlined letters, over thousands of generated menus: each
# letter is a letter of its label, no two labels of a menu share one, a
# label goes without only when all its letters are taken, and a letter
# from inside a word only when its words' first letters are taken.
use strict;
use warnings;
use utf8;
use Test::More;
use Noctilog::UI::MenuLetters qw(underline_positions);

is_deeply [underline_positions('Copy', 'Cut', 'Close')], [0, 1, 1], 'a clash takes the next free letter';
is_deeply [underline_positions('Bold', 'Bold (Active Quote)')], [0, 6], 'a word after a bracket is a word';
is_deeply [underline_positions('ab', 'ba', 'AB')], [0, 0, -1], 'no free letter: none underlined';
is_deeply [underline_positions('- ', '')], [-1, -1], 'labels without letters';

srand(28);
my @words = qw(open Save export Quit undo cut Copy paste new dream check spelling
    italics bold Active date delete entry go to search on set of words years at a glance
    x y é Ünder 42);
my @faults;
for my $case (1 .. 3000) {
    my @labels = map { join ' ', map { $words[rand @words] } 1 .. 1 + int rand 3 } 1 .. 1 + int rand 14;
    my @at = underline_positions(@labels);
    my $letter = sub { my ($n) = @_; lc substr($labels[$n], $at[$n], 1) };
    my %owner;
    for my $n (0 .. $#labels) {
        my $label = $labels[$n];
        if ($at[$n] < 0) {
            my @free = grep { my $c = lc $_; !grep { $at[$_] >= 0 && $letter->($_) eq $c } 0 .. $#labels }
                $label =~ /([[:alnum:]])/g;
            push @faults, "[@labels] '$label' left out while '@free' was free" if @free;
            next;
        }
        push @faults, "[@labels] '$label' underlines no letter" unless substr($label, $at[$n], 1) =~ /[[:alnum:]]/;
        my $c = $letter->($n);
        push @faults, "[@labels] '$c' twice" if exists $owner{$c};
        $owner{$c} = $n;
    }
    for my $n (grep { $at[$_] > 0 && substr($labels[$_], $at[$_] - 1, 1) =~ /[[:alnum:]]/ } 0 .. $#labels) {
        my @starts = map { lc } $labels[$n] =~ /(?<![[:alnum:]])([[:alnum:]])/g;
        my @free = grep { !exists $owner{$_} } @starts;
        push @faults, "[@labels] '$labels[$n]' inside a word while '@free' was free" if @free;
    }
    last if @faults > 5;
}
is_deeply \@faults, [], '3000 generated menus keep the rules';

done_testing;
