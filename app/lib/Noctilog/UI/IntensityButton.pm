package Noctilog::UI::IntensityButton;
# The button that shows the intensity of the entry shown and opens the
# list of intensities to choose another. It holds its widget and builds
# the lists (its own, and the one the Edit menu carries); a choice goes to
# the on_choose callback, which decides what it changes.
use strict;
use warnings;
use Tk;
use Noctilog::Intensity qw(intensity_names);
use Noctilog::UI::MenuLetters qw(underline_positions);

my $NONE = 'Dream properties';

# new($parent, options => \%options, on_choose => sub { my ($i) = @_; ... })
sub new {
    my ($class, $parent, %args) = @_;
    my $self = bless { options => $args{options}, on_choose => $args{on_choose} }, $class;
    my $button = $self->{button} = $parent->Menubutton(-text => $NONE,
        -font => $args{options}{'date-font'}, -relief => 'raised', -takefocus => 1);
    $button->configure(-menu => $self->fill_menu($button->Menu(-tearoff => 0)));
    return $self;
}

sub widget { $_[0]{button} }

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

# Intensity $i: its name in its colours.
sub show {
    my ($self, $i) = @_;
    my $o = $self->{options};
    $self->{button}->configure(-text => (intensity_names())[$i],
        -foreground => $o->{dreamfg}[$i], -background => $o->{dreambg}[$i]);
}

# No entry shown.
sub show_none { $_[0]{button}->configure(-text => $NONE) }

1;
