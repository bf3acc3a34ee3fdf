package Noctilog::UI::Theme;
# The look of every widget, put into the option database from the options
# (palette colours, fonts): flat widgets with thin borders, a focus outline
# in the accent colour, thin scrollbars, sans type in menus and dialogs.
# Applied before the first widget is made, and again when the palette or
# font changes (restyle then brings the widgets already made along).
use strict;
use warnings;
use Tk;

# Classes the keyboard can reach: they draw the focus outline, which
# doubles as their thin border while they have no focus.
my @FOCUSABLE = qw(Button Menubutton Entry Text TextUndo ROText ListText Listbox Scale Checkbutton Radiobutton
                   Spinbox BrowseEntry);

# Classes that show the user's own text: on paper, not on the chrome.
my @PAPER = qw(Text TextUndo ROText ListText Entry Listbox Spinbox);

# A colour's red, green and blue, 0 to 65535: #rrggbb read here, names
# by the toolkit.
sub rgb {
    my ($widget, $colour) = @_;
    return map { 257 * hex } ($1, $2, $3) if $colour =~ /\A#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})\z/i;
    return $widget->rgb($colour);
}

# A colour between $from and $to ($share of the way), as #rrggbb.
sub mix {
    my ($widget, $from, $to, $share) = @_;
    my @a = rgb($widget, $from);
    my @b = rgb($widget, $to);
    return sprintf '#%02x%02x%02x', map { int(($a[$_] + ($b[$_] - $a[$_]) * $share) / 257 + 0.5) } 0 .. 2;
}

# The contrast of two colours, from 1 (the same) to 21 (black on white),
# as the WCAG measures it: body text wants 4.5 or more.
sub contrast {
    my ($widget, $one, $other) = @_;
    my ($light, $dark) = sort { $b <=> $a } map { luminance($widget, $_) } $one, $other;
    return ($light + 0.05) / ($dark + 0.05);
}

sub luminance {
    my ($widget, $colour) = @_;
    my @c = map { my $v = $_ / 65535; $v <= 0.04045 ? $v / 12.92 : (($v + 0.055) / 1.055)**2.4 } rgb($widget, $colour);
    return 0.2126 * $c[0] + 0.7152 * $c[1] + 0.0722 * $c[2];
}

use constant READABLE => 4.5;

# The first of $from mixed toward $to by each share of @shares (in the
# order given) that reads against $against; the last one tried when none
# does. Text colours start from a colour of their own and move toward the
# ink; backgrounds start from their strongest tint and move back toward
# the paper.
sub readable_mix {
    my ($widget, $from, $to, $against, @shares) = @_;
    my $colour;
    for my $share (@shares) {
        $colour = mix($widget, $from, $to, $share);
        last if contrast($widget, $colour, $against) >= READABLE;
    }
    return $colour;
}

my @UP = map { $_ / 20 } 0 .. 20;

# The colours every widget takes, from the options. Besides the palette's
# own: shades made from it for muted text, the chosen row, the marked
# words and the two kinds of links, each kept readable on its background,
# whatever colours a custom palette holds.
my %colours_of_look;

sub colours {
    my ($widget, $o) = @_;
    # Reckoned once for each look: the window asks as it is made and again
    # as it puts the colours on its parts.
    return { %{ $colours_of_look{ look_key($o) } //= _colours($widget, $o) } };
}

sub _colours {
    my ($widget, $o) = @_;
    my ($bg, $fg, $paper, $ink, $accent) = @$o{qw(bgcolor fgcolor quesbg quesfg accent)};
    my ($interp_paper, $interp_ink) = @$o{qw(interpbg interpfg)};
    my $muted = readable_mix($widget, $paper, $ink, $paper, grep { $_ >= 0.55 } @UP);
    return {
        bg       => $bg,
        fg       => $fg,
        paper    => $paper,
        ink      => $ink,
        accent   => $accent,
        active   => mix($widget, $bg, $fg, 0.08),
        border   => mix($widget, $bg, $fg, 0.22),
        trough   => mix($widget, $bg, $fg, 0.05),
        slider   => mix($widget, $bg, $fg, 0.30),
        disabled => mix($widget, $fg, $bg, 0.55),
        muted    => $muted,
        # The chosen row holds muted text too: it is to stay readable there.
        chosen   => readable_mix($widget, $paper, $accent, $muted, reverse grep { $_ <= 0.25 } @UP),
        marked   => readable_mix($widget, $paper, '#ffd11a', $ink, reverse grep { $_ <= 0.6 } @UP),
        link     => readable_mix($widget, $accent, $interp_ink, $interp_paper, @UP),
        date_link => readable_mix($widget, '#2e8540', $interp_ink, $interp_paper, @UP),
    };
}

# The option database entries for the options $o: [pattern, value].
sub entries {
    my ($widget, $o) = @_;
    my $c = colours($widget, $o);
    my @entries = (
        ['*background', $c->{bg}], ['*foreground', $c->{fg}],
        ['*activeBackground', $c->{active}], ['*activeForeground', $c->{fg}],
        ['*disabledForeground', $c->{disabled}],
        ['*highlightBackground', $c->{bg}], ['*highlightColor', $c->{accent}],
        ['*highlightThickness', 0],
        ['*selectBackground', $c->{accent}], ['*selectForeground', $c->{paper}],
        ['*selectBorderWidth', 0], ['*insertBackground', $c->{ink}],
        ['*troughColor', $c->{trough}], ['*selectColor', $c->{paper}],
        ['*relief', 'flat'], ['*borderWidth', 1], ['*Frame.borderWidth', 0],
        ['*font', $o->{'ui-font'}],
        (map { (["*$_.background", $c->{paper}], ["*$_.foreground", $c->{ink}]) } @PAPER),
        (map { ["*$_.font", $o->{'main-font'}] } qw(Text TextUndo ROText ListText)),
        ['*Button.padX', 10], ['*Button.padY', 3], ['*Menubutton.padX', 8],
        ['*Menu.activeBackground', $c->{accent}], ['*Menu.activeForeground', $c->{paper}],
        ['*Menu.activeBorderWidth', 0], ['*Menu.borderWidth', 1],
        ['*Scrollbar.width', 10], ['*Scrollbar.borderWidth', 0], ['*Scrollbar.elementBorderWidth', 0],
        ['*Scrollbar.background', $c->{slider}], ['*Scrollbar.activeBackground', $c->{accent}],
        ['*Scale.sliderRelief', 'flat'], ['*Scale.width', 10], ['*Scale.activeBackground', $c->{accent}],
        ['*Panedwindow.sashWidth', 6], ['*Panedwindow.sashRelief', 'flat'], ['*Panedwindow.showHandle', 0],
    );
    for my $class (@FOCUSABLE) {
        push @entries, ["*$class.highlightThickness", 2], ["*$class.highlightBackground", $c->{border}];
    }
    return @entries;
}

# The settings the look is made from, as one string: the same string, the
# same look.
sub look_key {
    my ($o) = @_;
    return join "\n", map { $o->{$_} // '' } qw(bgcolor fgcolor quesbg quesfg interpbg interpfg accent ui-font main-font);
}

# Puts the look into the option database of $mw's application; widgets
# made after this wear it.
sub apply {
    my ($mw, $o) = @_;
    $mw->optionAdd(@$_, 'interactive') for entries($mw, $o);
    return;
}

# Widgets already made take the new colours as a new one would: each colour
# option is set again from the database for its class and name. Fonts, and
# the colours of text areas and fields, are their owners' to set again.
sub restyle {
    my ($top) = @_;
    my @todo = ($top);
    while (my $w = shift @todo) {
        push @todo, $w->children;
        restyle_widget($w);
    }
    return;
}

sub restyle_widget {
    my ($w) = @_;
    my @options = eval { $w->configure } or return;
    for my $spec (@options) {
        my ($option, $db_name, $db_class) = @$spec;
        next unless @$spec >= 5;
        # Some composite widgets (menus) name no database entry for their
        # plain colours: the entry is the option's own name.
        ($db_name, $db_class) = ($1, ucfirst $1) if !defined $db_class && $option =~ /^-(foreground|background)\z/;
        next unless defined $db_class && $db_class =~ /(?:Background|Foreground|Color)\z/;
        my $value = $w->optionGet($db_name, $db_class);
        next unless defined $value && length $value;
        eval { $w->configure($option => $value) };
    }
    return;
}

1;
