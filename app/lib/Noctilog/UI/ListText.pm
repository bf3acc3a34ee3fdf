package Noctilog::UI::ListText;
# The search panel's read-only text: a Tk::ROText whose popup menu (the
# text widget's File, Edit, Search and View) is made at the first right
# click instead of with the widget, where it was a good part of the
# window's start. Its class for the option database is ListText.
use strict;
use warnings;
use Tk;
use Tk::ROText;
use base qw(Tk::ROText);
Construct Tk::Widget 'ListText';

sub Populate {
    my ($self, $args) = @_;
    $self->Tk::Widget::Populate($args);
    $self->ConfigSpecs(-background => ['SELF'], -foreground => ['SELF']);
}

sub menu {
    my ($self, @set) = @_;
    my $made = @set || exists $self->{_MENU_};
    my $menu = $self->SUPER::menu(@set);
    # As Tk::ROText has it: nothing to replace in a text that cannot change.
    if (!$made && $menu) {
        my $search = $menu->entrycget($menu->index('Search'), '-menu');
        $search->delete($search->index('Replace'));
    }
    return $menu;
}

1;
