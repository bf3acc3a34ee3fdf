package Noctilog::Look;
# The window's look as settings: the colour palettes, the type scale built
# from one font family and body size, and the mapping of settings written
# before either existed. Plain data and functions on an options map; the
# window turns them into widget options (Noctilog::UI::Theme).
use strict;
use warnings;
use Exporter 'import';

our @EXPORT_OK = qw(
    palette_names palette_colours fonts_for font_setting upgrade_look
    DEFAULT_PALETTE DEFAULT_FAMILY DEFAULT_SIZE
);

use constant DEFAULT_PALETTE => 'light';
use constant DEFAULT_FAMILY  => 'DejaVu Sans';
use constant DEFAULT_SIZE    => 13;

# Per palette: the window's chrome (bgcolor, fgcolor), the dream area and
# the entry fields (quesbg, quesfg), the interpretation area (interpbg,
# interpfg) and one accent for focus and selection.
my %PALETTES = (
    light => { bgcolor => '#f2f2f0', fgcolor => '#1f2023', quesbg => '#ffffff', quesfg => '#1f2023',
               interpbg => '#fafaf8', interpfg => '#303236', accent => '#3466c8' },
    dark  => { bgcolor => '#26272b', fgcolor => '#e3e3e6', quesbg => '#1c1d20', quesfg => '#e6e6e9',
               interpbg => '#212226', interpfg => '#cfd0d4', accent => '#6f9bf2' },
    sepia => { bgcolor => '#ebe2cf', fgcolor => '#3a2f23', quesbg => '#f8f1e2', quesfg => '#3a2f23',
               interpbg => '#f2e9d6', interpfg => '#4a3d2e', accent => '#a3542b' },
);
my @PALETTE_ORDER = qw(light dark sepia);

# The settings of the first versions, which no user chose: a file that
# still holds them gets the look of today.
my %OLD_COLOURS = (bgcolor => 'MediumTurquoise', fgcolor => 'White', interpbg => 'FloralWhite',
                   interpfg => 'black', quesbg => 'FloralWhite', quesfg => 'black');
my $OLD_MAIN_FONT = '{Bitstream Vera Sans} 16';

sub palette_names { @PALETTE_ORDER }

# The colour settings of palette $name (a new map), or nothing for a name
# that is not a palette (a custom set).
sub palette_colours {
    my ($name) = @_;
    my $p = defined $name && $PALETTES{$name} or return;
    return { palette => $name, %$p };
}

# The font settings of one family and body size: body text, its styles,
# the date (larger) and menus and dialogs (smaller).
sub fonts_for {
    my ($family, $size) = @_;
    my $f = "{$family}";
    my $ui = $size > 12 ? $size - 3 : 9;
    return {
        'main-font'        => "$f $size",
        'ital-font'        => "$f $size italic",
        'quote-font'       => "$f $size bold",
        'active-date-font' => "$f $size",
        'date-font'        => "$f " . ($size + 2),
        'ui-font'          => "$f $ui",
    };
}

# The family and body size of the fonts set (read from the body font, as
# "{Family} size" or "Family size"), the defaults where it is neither.
sub font_setting {
    my ($o) = @_;
    my $main = $o->{'main-font'} // '';
    return ($1, $2) if $main =~ /\A\{([^{}]+)\}\s+(\d+)/ || $main =~ /\A([^\s{}]+)\s+(\d+)/;
    return (DEFAULT_FAMILY, DEFAULT_SIZE);
}

# Brings a map of settings up to date in place: the first versions' colours
# and fonts become today's defaults; colours chosen by hand stay and count
# as a custom palette; a missing accent or menu font is made. Returns true
# when anything changed.
sub upgrade_look {
    my ($o) = @_;
    my $changed = 0;
    my $old_colours = !grep { ($o->{$_} // '') ne $OLD_COLOURS{$_} } keys %OLD_COLOURS;
    if ($old_colours) {
        my $p = palette_colours(DEFAULT_PALETTE);
        @$o{ keys %$p } = values %$p;
        $changed = 1;
    }
    if (!defined $o->{palette}) {
        $o->{palette} = 'custom';
        $changed = 1;
    }
    if (!defined $o->{accent}) {
        $o->{accent} = $PALETTES{ DEFAULT_PALETTE() }{accent};
        $changed = 1;
    }
    if (($o->{'main-font'} // '') eq $OLD_MAIN_FONT) {
        my $fonts = fonts_for(DEFAULT_FAMILY, DEFAULT_SIZE);
        @$o{ keys %$fonts } = values %$fonts;
        $changed = 1;
    }
    if (!defined $o->{'ui-font'}) {
        $o->{'ui-font'} = fonts_for(font_setting($o))->{'ui-font'};
        $changed = 1;
    }
    return $changed;
}

1;
