package KYX::Filter::PodStrip;
use strict;
use warnings;

our $VERSION = '1.001';

# Removes documentation from Perl source text while keeping every code line
# on its original line number: each removed block becomes a "#line" directive,
# so errors in the stripped text still point into the unfiltered file.
#
# A block is removed only where perl itself skips it: a line that starts
# with "=" and a letter where a statement may begin, up to the next line
# that starts with "=cut" not followed by a letter. Lines of here-documents
# and formats are text, never documentation. Where a "=word" line follows
# code that does not end a statement (it may sit inside a string), nothing
# of the file is removed: stripping is only ever a saving of space, and it
# must never change what the code means.

sub new {
    my ($class) = @_;
    return bless {}, ref($class) || $class;
}

sub apply {
    my ($self, $ref, $filename) = @_;
    my $text = _strip($$ref);
    $text = $$ref unless defined $text;

    if (defined $filename) {
        if ($text =~ /\A#!/) {
            $text =~ s/\A([^\n]*\n?)/$1#line 2 "$filename"\n/;
        } else {
            $text = qq{#line 1 "$filename"\n} . $text;
        }
    }
    $$ref = $text;
    return $ref;
}

# The text without its documentation, or undef where it is not sure what
# perl would read as documentation.
sub _strip {
    my ($text) = @_;
    my @out;
    my ($line, $in_pod, $at_statement, $after_end, $format) = (0, 0, 1, 0, 0);
    my @heredocs;    # [terminator, indented] still to come, in order
    my $read = 0;
    for my $chunk (split /(?<=\n)/, $text) {
        $line++;
        $read += length $chunk;
        if (@heredocs) {
            my ($end, $indented) = @{ $heredocs[0] };
            (my $body = $chunk) =~ s/\n\z//;
            $body =~ s/\A[ \t]+// if $indented;
            shift @heredocs if $body eq $end;
            push @out, $chunk;
            next;
        }
        if ($format) {
            $format = 0 if $chunk =~ /\A\.\r?\n?\z/;
            push @out, $chunk;
            next;
        }
        if ($in_pod) {
            next unless $chunk =~ /\A=cut(?![A-Za-z])/;
            $in_pod = 0;
            my ($nl) = $chunk =~ /(\r?\n)\z/;
            push @out, '#line ' . ($line + 1) . $nl if defined $nl;
            next;
        }
        if ($chunk =~ /\A=[A-Za-z]/) {
            return undef unless $at_statement || $after_end;
            $in_pod = 1;
            next;
        }
        push @out, $chunk;
        if ($chunk =~ /\A__DATA__\r?$/) {
            # The data section is the program's, documentation-looking
            # text included.
            push @out, substr($text, $read);
            last;
        }
        next if $after_end;
        if ($chunk =~ /\A__END__\r?$/) {
            $after_end = 1;
            next;
        }
        my $code = $chunk =~ /\A\s*#/ ? '' : $chunk;
        push @heredocs, _heredocs($code);
        $format = 1 if $code =~ /\A\s*format\b[^=]*=\s*\z/;
        (my $end = $code) =~ s/\s+#[^'"]*\z//;
        $at_statement = $end =~ /[;{}]\s*\z/ ? 1 : 0 if $end =~ /\S/;
    }
    return join '', @out;
}

# [terminator, indented] of each here-document a code line starts, in
# order. A shift that looks like one (1<<BITS) only keeps more text.
sub _heredocs {
    my ($code) = @_;
    my @found;
    while ($code =~ /<<(~?)(?:[ \t]*"([^"\n]*)"|[ \t]*'([^'\n]*)'|\\?([A-Za-z_]\w*))/g) {
        push @found, [defined $2 ? $2 : defined $3 ? $3 : $4, $1 ? 1 : 0];
    }
    return @found;
}

1;
