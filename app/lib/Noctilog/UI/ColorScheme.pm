package Noctilog::UI::ColorScheme;
# The Config menu's colour commands.
use strict;
use warnings;
use Tk;
use Noctilog::Options ();
use Noctilog::Diary qw(have_database);
use Noctilog::UI::Dialogs ();

sub reset_all {
    my ($app) = @_;
    $app->write_options(sub { Noctilog::Options::reset_all() });
    $app->post_colors;
}

sub default_color_scheme {
    my ($app) = @_;
    $app->write_options(sub { Noctilog::Options::default_color_scheme() });
    $app->post_colors;
}

my @BUTTONS = (
    ['Set background color', 'bgcolor'],
    ['Set foreground color', 'fgcolor'],
    ['Set dream background color', 'dreambg'],
    ['Set interpretation background color', 'interpbg'],
    ['Set interpretation text color', 'interpfg'],
);

sub color_scheme {
    my ($app) = @_;
    my $o = $app->options;
    my $answer = $app->ask(
        title   => 'Press the buttons below to choose colors',
        buttons => ['OK'],
        fill    => sub {
            my ($d) = @_;
            for my $b (@BUTTONS) {
                my ($label, $option) = @$b;
                my $button;
                $button = $d->add('Button', -text => $label,
                    -background => $o->{bgcolor}, -foreground => $o->{fgcolor},
                    -command => sub { $app->setColor($button, $option) });
                $button->pack(-pady => '1m', -anchor => 'center');
            }
            return;
        },
    );
    return unless defined $answer && $answer eq 'OK';
    $app->post_colors;
    my $keep = $app->communicate('Keep these colors?', ['Yes', 'No', 'Cancel']);
    if (defined $keep && $keep eq 'Yes') {
        $app->save_options;
    } else {
        $app->default_color_scheme;
    }
}

sub setColor {
    my ($app, $button, $option) = @_;
    my $o = $app->options;
    # The toolkit's colour chooser (named here so that a packed program
    # carries it), built directly rather than through chooseColor so that it
    # wears the diary's colours when it appears.
    require Tk::ColorEditor;
    require Tk::ColorDialog;
    my $current = $option eq 'dreambg' ? $o->{dreambg}[$app->shown_intensity] : $o->{$option};
    my $chooser = $app->mw->ColorDialog(-popover => $app->mw, -title => $button->cget('-text'),
        -initialcolor => $current);
    $app->colour_dialog($chooser);
    _answerable($chooser);
    my $color = $chooser->Show;
    $chooser->destroy if Tk::Exists($chooser);
    # Cancel answers nothing (the toolkit's chooser says "cancel" or undef).
    return unless defined $color && length $color && $color ne 'cancel';
    if ($option eq 'dreambg') {
        Noctilog::Options::set_dream_bg($color, have_database() ? $app->shown_intensity : undef);
    } else {
        $o->{$option} = $color;
    }
}

# The toolkit's chooser grabs nothing, though it waits for its answer, and
# is opened from a dialog that holds the grab; it chooses a listed colour
# only on a double click and knows no keys. Here it takes the grab while it
# is open, a single click (or the arrow keys) in its list chooses, Return
# accepts and Escape cancels.
sub _answerable {
    my ($chooser) = @_;
    Noctilog::UI::Dialogs::hold_grab_while_open($chooser, always => 1);
    my ($select) = grep { $_->isa('Tk::ColorSelect') } $chooser->children;
    my $names = $select && $select->Subwidget('Names');
    if ($names) {
        $names->bind('<<ListboxSelect>>' => sub {
            my ($index) = $names->curselection;
            $select->color($names->get($index)) if defined $index;
        });
    }
    $chooser->bind('<Return>' => sub { $chooser->Accept });
    $chooser->bind('<Escape>' => sub { $chooser->Cancel });
}

1;
