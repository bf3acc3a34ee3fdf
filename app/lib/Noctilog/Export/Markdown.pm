package Noctilog::Export::Markdown;
# The diary as Markdown: a heading per entry with its intensity, styles as
# Markdown marks, active dates as links to the entry's anchor, pictures as
# reference images whose data stands at the end of the entry, out of the
# reader's way.
use strict;
use warnings;
use feature 'unicode_strings';
use Noctilog::Dates qw(parse_date_key);
use Noctilog::Glance qw(date_label);

# Characters that would start Markdown or HTML are taken literally.
sub escape_markdown {
    my ($s) = @_;
    $s =~ s/([\\`*_\[\]<>#|~!&])/\\$1/g;
    $s =~ s/^([ \t]*)([-+=]|\d+(?=[.)]))/$1\\$2/mg;
    return $s;
}

# $open . text . $close on every line of a run, the marks kept off the
# whitespace at either end (where Markdown would not see them).
sub _mark {
    my ($text, $open, $close) = @_;
    return join '', map {
        /\A(\s*)(.*?)(\s*)\z/s && length $2 ? "$1$open$2$close$3" : $_
    } split /(\n)/, $text;
}

my %MARK = (ital => ['*', '*'], bold => ['**', '**'], underline => ['<u>', '</u>']);

sub _runs {
    my ($runs, $date, $dreams, $pictures) = @_;
    my $out = '';
    for my $r (@$runs) {
        if (exists $r->{image}) {
            unless ($r->{mime}) { $out .= '[a picture that cannot be shown]'; next }
            push @$pictures, "data:$r->{mime};base64,$r->{image}";
            my $ref = "picture-$date-" . scalar @$pictures;
            $out .= "\n\n![picture " . scalar(@$pictures) . "][$ref]\n\n";
            next;
        }
        my $text = escape_markdown($r->{text});
        my %tags = map { $_ => 1 } @{ $r->{tags} };
        for my $tag (grep { $MARK{$_} } qw(underline bold ital)) {
            $text = _mark($text, @{ $MARK{$tag} }) if $tags{$tag};
        }
        if ($tags{active_date}) {
            my $key = parse_date_key($r->{whole}{active_date});
            $text = _mark($text, '[', "](#d$key)") if defined $key && $dreams->{$key};
        }
        $text = _mark($text, '**', '**') if $tags{quotecolor} && !$tags{bold};
        $out .= $text;
    }
    # A line break in a diary text is a line break on the page.
    $out =~ s/(?<=\S)\n(?=.)/  \n/g;
    return $out;
}

sub render {
    my ($entries, %ctx) = @_;
    my $md = "# Noctilog diary\n\n"
           . "> This file holds the diary in the clear: anyone who can read it can read every dream in it.\n";
    for my $e (@$entries) {
        my @pictures;
        my $date = $e->{date} =~ s/[^0-9A-Za-z_-]/_/gr;
        $md .= qq{\n<a id="d$date"></a>\n\n## } . escape_markdown(date_label($e->{date}))
             . ' (' . escape_markdown($e->{intensity_name}) . ")\n\n";
        $md .= _runs($e->{dream}, $date, $ctx{dreams}, \@pictures) . "\n";
        if (@{ $e->{interpretation} }) {
            $md .= "\n### Interpretation\n\n" . _runs($e->{interpretation}, $date, $ctx{dreams}, \@pictures) . "\n";
        }
        $md .= "\n" . join('', map { "[picture-$date-$_]: $pictures[$_ - 1]\n" } 1 .. @pictures) if @pictures;
    }
    return $md;
}

1;
