package Noctilog::UI::EntryScale;
# The scale that walks through the list of entries shown, one step an
# entry. It holds its widget and the place it shows; a move by the user
# goes to the on_move callback with the new place.
#
# It moves a variable of its own, never a frame's place: Tk clamps a
# scale's variable into the scale's range at once, so a place set beyond
# the old upper end (a new last entry) would be pulled back onto the old
# last entry before the range could grow. show() sets the range first,
# then the place.
use strict;
use warnings;
use Tk;
use Noctilog::Diary qw(set_ticks);

# new($parent, on_move => sub { my ($place) = @_; ... })
sub new {
    my ($class, $parent, %args) = @_;
    my $self = bless { place => undef }, $class;
    $self->{scale} = $parent->Scale(-orient => 'horizontal', -length => 200, -showvalue => 1,
        -from => 0, -variable => \$self->{place},
        -command => sub { $args{on_move}->($self->{place}) });
    return $self;
}

sub widget { $_[0]{scale} }

# A list of $count entries, at $place.
sub show {
    my ($self, $count, $place) = @_;
    $self->{scale}->configure(-to => ($count > 0 ? $count - 1 : 0), -tickinterval => set_ticks($count));
    $self->{place} = $place;
    return;
}

1;
