package Noctilog::UI::IntensityButton;
# The button that shows the intensity of the entry shown, as a coloured
# chip and its name, and opens the list of intensities to choose another;
# with it, the thin stripe beside the dream in the same colour. It holds
# its widgets, remembers what it shows and builds the lists (its own, and
# the one the Edit menu carries); a choice goes to the on_choose callback,
# which decides what it changes.
use strict;
use warnings;
use Tk;
use Noctilog::Intensity qw(intensity_names);
use Noctilog::UI::MenuLetters qw(underline_positions);
use Noctilog::UI::Theme ();

my $NONE = 'Intensity';
my $CHIP = 12;

# new($parent, options => $options, on_choose => sub { my ($i) = @_; ... })
sub new {
    my ($class, $parent, %args) = @_;
    my $self = bless { options => $args{options}, on_choose => $args{on_choose} }, $class;
    my $chip = $self->{chip} = $parent->Photo(-width => $CHIP, -height => $CHIP);
    my $button = $self->{button} = $parent->Menubutton(-text => $NONE, -image => $chip,
        -compound => 'left', -width => 0, -anchor => 'w', -indicatoron => 1, -takefocus => 1);
    $button->configure(-menu => $self->fill_menu($button->Menu(-tearoff => 0)));
    return $self;
}

sub widget { $_[0]{button} }
sub chip   { $_[0]{chip} }
sub stripe { $_[0]{stripe} }

# The stripe beside the dream, made where the dream is laid out: $frame
# is coloured with what the button shows.
sub add_stripe {
    my ($self, $frame) = @_;
    $self->{stripe} = $frame;
    $self->refresh;
    return $frame;
}

# The intensity shown (undef while no entry is).
sub shown { $_[0]{shown} }

# The room the button keeps, in pixels, so that it does not change size
# with the name it shows.
sub steady_width {
    my ($self) = @_;
    my $button = $self->{button};
    my ($widest) = sort { length $b <=> length $a } intensity_names(), $NONE;
    return $CHIP + 6 + $button->fontMeasure($button->cget('-font'), $widest);
}

# The intensities as items of $menu, each in its own colours.
sub fill_menu {
    my ($self, $menu) = @_;
    my $o = $self->{options};
    my @names = intensity_names();
    my @letters = underline_positions(@names[1 .. $#names]);
    for my $i (1 .. $#names) {
        $menu->command(-label => $names[$i], -underline => $letters[$i - 1],
            -background => $o->{dreamfg}[$i], -foreground => $o->{dreambg}[$i],
            -command => sub { $self->{on_choose}->($i) });
    }
    return $menu;
}

# Intensity $i: its name beside a chip of its colour, ringed with a mix of
# the palette's text and background so that a dark chip still shows on a
# dark palette; the stripe in the same colour. Each colour goes into the
# chip as a one-pixel picture ([[colour]]): given as a string, a name with
# spaces ("medium aquamarine") would be read as several colours.
sub show {
    my ($self, $i) = @_;
    my $o = $self->{options};
    my $button = $self->{button};
    my $name = (intensity_names())[$i];
    my $colour = $o->{dreamfg}[$i] // $o->{dreamfg}[0];
    $self->{shown} = $i;
    $self->{chip}->put([[Noctilog::UI::Theme::mix($button, $o->{bgcolor}, $o->{fgcolor}, 0.45)]],
        -to => 0, 0, $CHIP, $CHIP);
    $self->{chip}->put([[$colour]], -to => 1, 1, $CHIP - 1, $CHIP - 1);
    $button->configure(-text => defined $name && length $name ? $name : $NONE);
    $self->{stripe}->configure(-background => $colour) if $self->{stripe};
}

# No entry shown: no chip, no stripe.
sub show_none {
    my ($self) = @_;
    $self->{shown} = undef;
    $self->{chip}->blank;
    $self->{button}->configure(-text => $NONE);
    $self->{stripe}->configure(-background => $self->{options}{bgcolor}) if $self->{stripe};
}

# What is shown, again in the colours of the options (after they changed).
sub refresh {
    my ($self) = @_;
    defined $self->{shown} ? $self->show($self->{shown}) : $self->show_none;
}

1;
