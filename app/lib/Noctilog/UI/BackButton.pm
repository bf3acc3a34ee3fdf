package Noctilog::UI::BackButton;
# The button that leaves what narrows the entries shown: "Undo Search"
# after a search, "Go Back" after following an active date; blank and
# disabled while the whole diary is shown. It holds its widget and its two
# pictures; a press goes to the on_press callback.
use strict;
use warnings;
use Tk;
use Tk::PNG;

# new($parent, up_arrow => $png_base64, back_arrow => $png_base64,
#     on_press => sub { ... })
sub new {
    my ($class, $parent, %args) = @_;
    my $self = bless {}, $class;
    $self->{up} = $parent->Photo(-data => $args{up_arrow}, -format => 'png');
    $self->{back} = $parent->Photo(-data => $args{back_arrow}, -format => 'png');
    $self->{button} = $parent->Button(-text => '', -state => 'disabled', -compound => 'left',
        -command => $args{on_press});
    return $self;
}

sub widget { $_[0]{button} }

# A search narrows the entries shown.
sub for_search {
    my ($self) = @_;
    $self->{button}->configure(-text => 'Undo Search', -image => $self->{up}, -state => 'normal');
}

# An active date was followed.
sub for_active_date {
    my ($self) = @_;
    $self->{button}->configure(-text => 'Go Back', -image => $self->{back}, -state => 'normal');
}

# Nothing to go back from.
sub reset {
    my ($self) = @_;
    $self->{button}->configure(-state => 'disabled', -text => '', -image => undef);
}

1;
