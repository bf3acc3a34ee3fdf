package KYX::Filter::PodStrip;
use strict;
use warnings;

our $VERSION = '1.000';

# Removes documentation from Perl source text while keeping every code line
# on its original line number: each removed block becomes a "#line" directive,
# so errors in the stripped text still point into the unfiltered file.

my $DIRECTIVE = qr/(?:head\d|pod|begin|item|over|for|back|end)\b/;

sub new {
    my ($class) = @_;
    return bless {}, ref($class) || $class;
}

sub apply {
    my ($self, $ref, $filename) = @_;
    my $text = $$ref;

    # The data section is passed through untouched.
    my $data = '';
    if ($text =~ /^__DATA__\r?$/m) {
        $data = substr($text, $-[0]);
        substr($text, $-[0]) = '';
    }

    my $line = 1;
    if ($text =~ /\A=(?:$DIRECTIVE|cut\b)/) {
        $text = "\n$text";
        $line = 0;
    }

    # One match: the code since the previous block (ending with the newline
    # in front of this block), the block up to and including its "=cut" line
    # (or the end of the text), and the newline after it.
    $text =~ s{
        \G (.*?\n) (=$DIRECTIVE .*? (?:^=cut\b[^\n]*?(?=\r?\n|\z) | \z)) (\r?\n)?
    }{
        my ($code, $block, $nl) = ($1, $2, defined $3 ? $3 : '');
        $line += () = ($code . $block . $nl) =~ /\n/g;
        "$code#line $line$nl";
    }gemsx;

    $text =~ s/^=encoding[ \t]+\w+[ \t]*$//mg;

    if (defined $filename) {
        if ($text =~ /\A#!/) {
            $text =~ s/\A([^\n]*\n?)/$1#line 2 "$filename"\n/;
        } else {
            $text = qq{#line 1 "$filename"\n} . $text;
        }
    }

    $$ref = $text . $data;
    return $ref;
}

1;
