package Noctilog::Export::Html;
# The diary as one web page that needs nothing else: styles kept, active
# dates and quotes as links within the page, pictures inline, each entry in
# its intensity's colours, and a calendar of each year on top. Every text
# of the diary is escaped: a dream is shown, never run.
use strict;
use warnings;
use feature 'unicode_strings';
use Noctilog::Dates qw(parse_date_key);
use Noctilog::Intensity qw(intensity_description last_intensity);
use Noctilog::Glance qw(years_with_entries year_calendar top_words_by_year day_colours
                        date_label MONTH_NAMES);

my %ESCAPE = ('&' => '&amp;', '<' => '&lt;', '>' => '&gt;', '"' => '&quot;', "'" => '&#39;');

# Text for an HTML element or attribute. Characters HTML cannot carry
# (controls other than tab and line breaks, lone surrogates, non-characters)
# are shown as their code.
sub escape_html {
    my ($s) = @_;
    $s //= '';
    $s =~ s/([&<>"'])/$ESCAPE{$1}/g;
    $s =~ s/([^\t\n\r\P{Cc}]|\p{Cs}|\p{NChar}|[^\x{0}-\x{10FFFF}])/sprintf('[U+%04X]', ord $1)/ge;
    return $s;
}

# --- colours ---------------------------------------------------------------
# The diary's colours are the toolkit's colour names ("DarkOrchid2", "floral
# white") or "#rgb" forms; a page needs "#rrggbb". The names the diary's
# defaults use are known here; others come from the X11 colour table.
my %KNOWN = (
    gray => '#bebebe', darkorchid2 => '#b23aee', darkseagreen1 => '#c1ffc1',
    floralwhite => '#fffaf0', lightcyan1 => '#e0ffff', aliceblue => '#f0f8ff',
    yellow => '#ffff00', darkmagenta => '#8b008b', black => '#000000', white => '#ffffff',
    yellow1 => '#ffff00', turquoise4 => '#00868b', mediumaquamarine => '#66cdaa',
    deepskyblue => '#00bfff', navy => '#000080', blue => '#0000ff', orange => '#ffa500',
    purple => '#a020f0', red => '#ff0000', mediumturquoise => '#48d1cc',
);
my $table;

sub _x11_table {
    return $table if $table;
    $table = {};
    for my $file ('/usr/share/X11/rgb.txt', '/etc/X11/rgb.txt') {
        open my $fh, '<', $file or next;
        while (<$fh>) {
            next unless /^\s*(\d+)\s+(\d+)\s+(\d+)\s+(.+?)\s*$/;
            (my $name = lc $4) =~ s/\s+//g;
            $table->{$name} //= sprintf '#%02x%02x%02x', $1, $2, $3;
        }
        last;
    }
    return $table;
}

sub css_colour {
    my ($name) = @_;
    return '#808080' unless defined $name;
    if ($name =~ /^#((?:[0-9a-f]{3}){1,4})\z/i) {
        my ($hex, $n) = (lc $1, length($1) / 3);
        return '#' . join '', map { $n == 1 ? substr($hex, $_, 1) x 2 : substr($hex, $_ * $n, 2) } 0 .. 2;
    }
    (my $key = lc $name) =~ s/\s+//g;
    return $KNOWN{$key} // _x11_table()->{$key} // '#808080';
}

# --- text runs ---------------------------------------------------------------
my %ELEMENT = (ital => 'em', bold => 'strong', underline => 'u');

sub _picture {
    my ($run) = @_;
    return '<span class="no-picture">[a picture that cannot be shown]</span>' unless $run->{mime};
    return qq{<img class="picture" alt="picture" src="data:$run->{mime};base64,$run->{image}">};
}

sub _runs_html {
    my ($runs, $ctx) = @_;
    my $html = '';
    for my $r (@$runs) {
        if (exists $r->{image}) { $html .= _picture($r); next }
        my $inner = escape_html($r->{text});
        for my $tag (@{ $r->{tags} }) {
            if (my $el = $ELEMENT{$tag}) {
                $inner = "<$el>$inner</$el>";
            } elsif ($tag eq 'active_date') {
                my $key = $ctx->{date_key}->($r->{whole}{active_date});
                $inner = defined $key && $ctx->{dreams}{$key}
                    ? qq{<a class="active-date" href="#d$key">$inner</a>}
                    : qq{<span class="active-date">$inner</span>};
            } elsif ($tag eq 'quotecolor') {
                my $id = $ctx->{quote_id}->($r->{whole}{quotecolor});
                $inner = qq{<a class="active-quote" href="#$id">$inner</a>};
            } else {
                (my $class = $tag) =~ s/[^A-Za-z0-9_-]/_/g;
                $inner = qq{<span class="tag-$class">$inner</span>};
            }
        }
        $html .= $inner;
    }
    return $html;
}

# --- the page ----------------------------------------------------------------
my $CELL = 13;
my $GAP = 2;

# One year's calendar as SVG: a square per day, in the entry's colours,
# linked to the entry.
sub year_svg {
    my ($cal, $colours) = @_;
    my $step = $CELL + $GAP;
    my ($left, $top) = (30, 16);
    my $width = $left + $cal->{weeks} * $step;
    my $height = $top + 7 * $step;
    my $svg = qq{<svg class="heat-map" xmlns="http://www.w3.org/2000/svg" width="$width" height="$height" }
            . qq{viewBox="0 0 $width $height" role="img" aria-label="$cal->{year}: $cal->{entries} entries">\n};
    for my $day (@{ $cal->{days} }) {
        my $x = $left + $day->{week} * $step;
        my $y = $top + $day->{weekday} * $step;
        $svg .= qq{<text x="$x" y="11" class="month">$day->{month_label}</text>\n} if $day->{month_label};
        my ($fill, $line) = day_colours($day->{intensity}, $colours);
        my $title = escape_html(date_label($day->{date}));
        if (defined $fill) {
            my $name = escape_html(Noctilog::Export::intensity_name($day->{intensity}));
            $svg .= sprintf qq{<a href="#d%s"><rect x="%d" y="%d" width="%d" height="%d" fill="%s" stroke="%s"><title>%s: %s</title></rect></a>\n},
                $day->{date}, $x, $y, $CELL, $CELL, css_colour($fill), css_colour($line), $title, $name;
        } else {
            $svg .= qq{<rect x="$x" y="$y" width="$CELL" height="$CELL" class="empty"><title>$title</title></rect>\n};
        }
    }
    for my $row ([0, 'Mon'], [2, 'Wed'], [4, 'Fri']) {
        $svg .= sprintf qq{<text x="0" y="%d" class="weekday">%s</text>\n}, $top + $row->[0] * $step + $CELL - 2, $row->[1];
    }
    return $svg . "</svg>\n";
}

my $STYLE = <<'CSS';
body { font-family: "DejaVu Sans", "Bitstream Vera Sans", sans-serif; margin: 2em auto; max-width: 60em; padding: 0 1em; background: #fbfbf8; color: #222; }
h1 { font-weight: normal; }
.warning { background: #fff3cd; border: 1px solid #e0c36a; padding: .5em 1em; }
.year { margin: 1em 0 2em; }
.heat-map text { font-size: 10px; fill: #555; }
.heat-map rect.empty { fill: #ececec; stroke: #dddddd; }
.months, .words { font-size: .85em; color: #444; }
.legend .intensity { margin: 0 .2em 0 0; display: inline-block; }
.entry { margin: 2em 0; border-top: 1px solid #ccc; padding-top: .5em; }
.entry h2 { font-size: 1.2em; font-weight: normal; }
.entry h2 a { color: inherit; text-decoration: none; }
.intensity { font-size: .8em; padding: .1em .6em; border-radius: .8em; border: 1px solid; margin-left: .5em; }
.dream { padding: .8em 1em; border-radius: .3em; white-space: pre-wrap; }
/* The texts keep their own line breaks and spaces (pre-wrap). */
.interpretation { padding: .4em 1em; white-space: pre-wrap; }
.interpretation-title { font-size: .8em; color: #666; margin: .6em 0 0; }
.picture { display: block; margin: 10px auto; max-width: 100%; }
a.active-date { color: ForestGreen; }
a.active-quote { color: RoyalBlue; font-weight: bold; }
.no-picture { border: 1px dashed #999; padding: 0 .3em; }
CSS

sub render {
    my ($entries, %ctx) = @_;
    my $dreams = $ctx{dreams};
    my $colours = $ctx{colours};
    my (%quote_ids, @quotes, %date_keys);
    my $ctx = {
        dreams => $dreams,
        date_key => sub {
            my ($text) = @_;
            return $date_keys{$text} //= parse_date_key($text) // '';
        },
        quote_id => sub {
            my ($text) = @_;
            (my $norm = lc $text) =~ s/\s+/ /g;
            return $quote_ids{$norm} //= do { push @quotes, $text; 'quote-' . scalar @quotes };
        },
    };
    my $years = '';
    my $top = top_words_by_year($ctx{words} || {}, 12);
    my @months = MONTH_NAMES;
    for my $year (years_with_entries($dreams)) {
        my $cal = year_calendar($dreams, $year);
        $years .= qq{<div class="year" id="y$year">\n<h3>$year &middot; $cal->{entries} entries</h3>\n}
                . year_svg($cal, $colours)
                . '<p class="months">' . join(' &middot; ', map { substr($months[$_], 0, 3) . " $cal->{months}[$_]" } 0 .. 11) . "</p>\n"
                . '<p class="words">Words of the year: '
                . (join(', ', map { escape_html($_->[0]) . " ($_->[1])" } @{ $top->{$year} || [] }) || 'none')
                . "</p>\n</div>\n";
    }
    my $legend = '<p class="legend">' . join(' ', map {
        my ($bg, $fg) = map { css_colour($_) } day_colours($_, $colours);
        qq{<span class="intensity" style="background: $bg; color: $fg">} . escape_html(Noctilog::Export::intensity_name($_)) . '</span>'
    } 1 .. last_intensity()) . "</p>\n";
    my $body = '';
    for my $e (@$entries) {
        # An entry without an intensity is shown in the page's own colours.
        my ($bg, $fg) = defined intensity_description($e->{intensity})
            ? map { css_colour($_) } day_colours($e->{intensity}, $colours) : ('#ffffff', '#222222');
        my $id = escape_html($e->{date});
        $body .= qq{<section class="entry" id="d$id">\n<h2><a href="#d$id">} . escape_html(date_label($e->{date}))
               . qq{</a><span class="intensity" style="background: $bg; color: $fg">}
               . escape_html($e->{intensity_name}) . "</span></h2>\n"
               . qq{<div class="dream" style="background: $bg; color: $fg">} . _runs_html($e->{dream}, $ctx) . "</div>\n";
        if (@{ $e->{interpretation} }) {
            $body .= qq{<p class="interpretation-title">Interpretation</p>\n<div class="interpretation">}
                   . _runs_html($e->{interpretation}, $ctx) . "</div>\n";
        }
        $body .= "</section>\n";
    }
    my $quote_list = '';
    if (@quotes) {
        $quote_list = qq{<section id="quotes">\n<h2>Active quotes</h2>\n};
        for my $n (1 .. @quotes) {
            my $dates = Noctilog::Export::quote_dates($quotes[$n - 1], $ctx{words} || {}, $dreams);
            $quote_list .= qq{<div class="quote" id="quote-$n"><h3>} . escape_html($quotes[$n - 1]) . "</h3>\n<p>"
                         . (join(' &middot; ', map { qq{<a href="#d$_">} . escape_html(date_label($_)) . '</a>' } @$dates)
                            || 'No dream holds these words.')
                         . "</p></div>\n";
        }
        $quote_list .= "</section>\n";
    }
    my $count = @$entries;
    return <<"HTML";
<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="robots" content="noindex">
<title>Noctilog diary</title>
<style>
$STYLE</style>
</head>
<body>
<h1>Noctilog diary</h1>
<p class="warning">This page holds the diary in the clear: anyone who can read this file can read every dream in it.</p>
<p>$count entries.</p>
<h2>Years at a glance</h2>
$legend$years$body$quote_list</body>
</html>
HTML
}

1;
