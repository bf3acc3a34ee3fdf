# The plain form a phrase search matches is the stored text with every
# match of the items pattern taken out, leftmost first. The quicker
# passes must leave exactly what that substitution leaves, on texts made
# of every kind of item and of the pieces that sit next to them: marks in
# chains, separators in other cases, indexes next to digits and "<",
# the Kelvin sign that matches "k" without regard to case, NULs.
use strict;
use warnings;
use feature 'unicode_strings';
use Test::More;
use Noctilog::Search qw(plain_form);

my $seed = $ENV{PLAIN_SEED} // time;
srand $seed;
diag "seed $seed";

my $ITEM = qr/(?:mark<tag>[^<]*<tag>|(?:current|text|anchor|\d+\D\d+)<tag>|<tag>)/i;

my @pieces = ('<tag>', '<TAG>', '<Tag>', 'text', 'TEXT', 'Text', 'current', 'anchor', 'ANCHOR',
              'mark', 'MARK', "mar\x{212A}", 'bookmark', 'context', 'tagon', 'tagoff', 'bold',
              '1', '12', '3.4', '1.0', '12.34', '5a6', "7\n8", '9<0', '.', '<', '>', 'tag>', '<ta',
              ' ', "\n", "\t", 'red', 'car', "caf\x{e9}", "\x{1F319}", '&rsquo;', 'insert', "\0", '0');

sub random_text {
    my $n = int rand 40;
    return join '', map { $pieces[rand @pieces] } 1 .. $n;
}

my @texts = (
    '', 'mark<tag>mark<tag>X<tag>', 'mark<tag>mark<tag>mark<tag>X<tag>', '1.2.3<tag>', '34<tag>5<tag>',
    'a<tag>1.0<tag>text<tag>red car<tag>1.7<tag>', "mark<tag>a<b<tag>x<tag>", "12\n34<tag>",
    "ma\x{212A}<tag>x<tag>y", "text<TAG>tagon<tag>bold<tag>9.9<Tag>",
    map { random_text() } 1 .. 20000);
my $differ = 0;
for my $stored (@texts) {
    (my $want = $stored) =~ s/$ITEM//g;
    my $got = plain_form($stored);
    next if $got eq $want;
    is $got, $want, 'same plain form of ' . join(' ', map { sprintf '%X', ord } split //, $stored)
        if ++$differ <= 5;
}
is $differ, 0, scalar(@texts) . ' texts: the same plain form as the substitution';

done_testing;
