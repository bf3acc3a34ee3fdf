package Noctilog::TaggedText;
# Tagged text: the stored form of a text area. The area's dump, item by item
# as (key, value, index) triples, each field entity-encoded and followed by
# "<tag>". Entity encoding keeps "<" and ">" out of every field, so the
# separator is unambiguous.
use strict;
use warnings;
use feature 'unicode_strings';
use Exporter 'import';

our @EXPORT_OK = qw(
    encode_string decode_string tounicode trim_string trim_tagged
    write_tagged post_encoded tagged_text_runs tagged_content SEPARATOR
);

use constant SEPARATOR => '<tag>';

my %NAMED = (mdash => "\x{2014}", ndash => "\x{2013}", lsquo => "\x{2018}",
             rsquo => "\x{2019}", ldquo => "\x{201C}", rdquo => "\x{201D}");

sub encode_string {
    my ($s) = @_;
    return '' unless defined $s && length $s;
    $s =~ s/&/&amp;/g;
    $s =~ s/\x{201D}/&rdquo;/g;
    $s =~ s/\x{201C}/&ldquo;/g;
    $s =~ s/\x{2019}/&rsquo;/g;
    $s =~ s/\x{2018}/&lsquo;/g;
    $s =~ s/\x{2014}/&mdash;/g;
    $s =~ s/\x{2013}/&ndash;/g;
    $s =~ s/---\s/&mdash; /g;
    $s =~ s/--\s/&ndash; /g;
    $s =~ s/>/&gt;/g;
    $s =~ s/</&lt;/g;
    $s =~ s/"(?=\w)/&ldquo;/gu;
    $s =~ s/"/&rdquo;/g;
    $s =~ s/(?<=\w)'(?=\w)/&rsquo;/gu;
    $s =~ s/'(?=\w)/&lsquo;/gu;
    $s =~ s/(?<=\w)'/&rsquo;/gu;
    $s =~ s/'/&quot;/g;
    $s =~ s/([^\x00-\x80])/sprintf('&#x%x;', ord $1)/ge;
    return $s;
}

# "&#xe9;" or "&#e9;" both name U+00E9: the digits are always hexadecimal.
sub tounicode {
    my ($digits) = @_;
    $digits =~ s/^x//i;
    return '' unless $digits =~ /^[0-9A-Fa-f]{1,6}\z/ && hex($digits) <= 0x10FFFF;
    return chr hex $digits;
}

sub decode_string {
    my ($s) = @_;
    return '' unless defined $s && length $s;
    return $s if index($s, '&') < 0;
    $s =~ s/&#([^;]+);/tounicode($1)/ge;
    $s =~ s/&(mdash|ndash|lsquo|rsquo|ldquo|rdquo);/$NAMED{$1}/g;
    $s =~ s/&quot;/'/g;
    $s =~ s/&gt;/>/g;
    $s =~ s/&lt;/</g;
    $s =~ s/&amp;/&/g;
    return $s;
}

# Leading and trailing whitespace off; a text of whitespace only stays.
sub trim_string {
    my ($s) = @_;
    return $s unless defined $s && $s =~ /\S/;
    $s =~ s/^\s+//;
    $s =~ s/\s+\z//;
    return $s;
}

my $INDEX = qr/\d+\D\d+/;
my $TAIL_PIECE = qr{
    <tag>$INDEX<tag>\s*
  | <tag>$INDEX<tag>text<tag>\s*
  | <tag>$INDEX<tag>mark<tag>[^<]*
  | <tag>$INDEX<tag>tag(?:on|off)<tag>sel
}x;

# Drops the widget's final line break, whitespace-only runs, and the marks
# and index fields at the very end, with any mark (the mouse's "current"
# rests there whenever the pointer is below the text) and the selection's
# ends, which carry no text: left in place, they would keep the final line
# break, which would then grow by one at every save.
sub trim_tagged {
    my ($s) = @_;
    return $s unless defined $s;
    $s =~ s/(?:$TAIL_PIECE)+\z//;
    $s =~ s/\s+\z//;
    return $s;
}

# write_tagged(\@dump, on_text => sub { $run }, image_data => sub { ($key, $value) })
# @dump is the flat list a text widget's dump('-all', '1.0', 'end') returns.
# on_text sees every text run (the dream area adds its words to the index);
# image_data turns an "image" or "window" item into base64 picture text.
sub write_tagged {
    my ($dump, %opt) = @_;
    my @out;
    for (my $i = 0; $i < @$dump; $i += 3) {
        my ($key, $value, $index) = @$dump[$i .. $i + 2];
        $key //= '';
        $value //= '';
        # The marks of a search's words are the window's, not the entry's.
        next if $key =~ /^tago(?:n|ff)\z/ && $value eq 'search_hit';
        if ($key eq 'text') {
            $opt{on_text}->($value) if $opt{on_text};
        } elsif ($key eq 'image' || $key eq 'window') {
            $value = $opt{image_data} ? $opt{image_data}->($key, $value) // '' : '';
            $key = 'image';
        }
        push @out, map { encode_string($_) . SEPARATOR } $key, $value, $index // '';
    }
    return trim_tagged(join '', @out);
}

# What a tagged text shows: its text runs and their tags, its pictures;
# not the marks (the cursor, the mouse), the selection or the indexes,
# which move without changing the entry.
sub tagged_content {
    my ($tagged) = @_;
    return '' unless defined $tagged;
    return $tagged if index($tagged, SEPARATOR) < 0;
    my @f = split /<tag>/, $tagged, -1;
    my @shown;
    for (my $i = 0; $i + 1 < @f; $i += 3) {
        my ($key, $value) = @f[$i, $i + 1];
        next if $key eq 'mark' || ($key =~ /^tago(?:n|ff)\z/ && $value eq 'sel');
        if ($key eq 'text' && @shown && $shown[-1][0] eq 'text') { $shown[-1][1] .= $value }
        else { push @shown, [$key, $value] }
    }
    return join '', map { "$_->[0]\0$_->[1]\0" } @shown;
}

# post_encoded($tagged, $sink): fills an emptied area. The sink is any
# object with
#   insert_text($text, @tags)   append text carrying these tags
#   insert_image($data)         append a picture (base64 text)
sub post_encoded {
    my ($tagged, $sink) = @_;
    return if !defined $tagged || $tagged eq '';
    if (index($tagged, SEPARATOR) < 0) {
        $sink->insert_text(trim_string(decode_string($tagged)));
        return;
    }
    my @f = split /<tag>/, $tagged, -1;
    my @open;
    for (my $i = 0; $i < @f; $i += 3) {
        my $key = $f[$i];
        my $value = $f[$i + 1] // '';
        if ($key eq 'tagon') {
            push @open, $value unless $value eq 'sel';
        } elsif ($key eq 'tagoff') {
            next if $value eq 'sel';
            my ($at) = grep { $open[$_] eq $value } reverse 0 .. $#open;
            splice @open, $at, 1 if defined $at;
        } elsif ($key eq 'text') {
            $sink->insert_text(decode_string($value), @open);
        } elsif ($key eq 'image') {
            $sink->insert_image(decode_string($value));
        }
    }
    return;
}

# The decoded text runs of a stored text: the whole of a plain text, or the
# value of every "text" field.
sub tagged_text_runs {
    my ($tagged) = @_;
    return () if !defined $tagged || $tagged eq '';
    return decode_string($tagged) if index($tagged, SEPARATOR) < 0;
    my @f = split /<tag>/, $tagged, -1;
    my @runs;
    for (my $i = 0; $i < @f; $i += 3) {
        push @runs, decode_string($f[$i + 1] // '') if $f[$i] eq 'text';
    }
    return @runs;
}

1;
