package Noctilog::UI::ColorScheme;
# The Config menu's look commands: the default colours and the Appearance
# dialog with its colour chooser.
use strict;
use warnings;
use Tk;
use Noctilog::Options ();
use Noctilog::UI::Dialogs ();
use Noctilog::Look qw(palette_names font_setting);

sub reset_all {
    my ($app) = @_;
    $app->write_options(sub { $app->options->reset_all });
    $app->post_colors;
}

sub default_color_scheme {
    my ($app) = @_;
    $app->write_options(sub { $app->options->default_color_scheme });
    $app->post_colors;
}

# The colours a user may set one by one: [label, option].
my @BUTTONS = (
    ['Window background', 'bgcolor'],
    ['Window text', 'fgcolor'],
    ['Dream background', 'quesbg'],
    ['Dream text', 'quesfg'],
    ['Interpretation background', 'interpbg'],
    ['Interpretation text', 'interpfg'],
    ['Accent', 'accent'],
    ['Intensity colour', 'dreamfg'],
);

my @SIZES = (10 .. 20);

# Config > Appearance: a palette, the font's family and size, and colours
# one by one. Each choice shows at once; OK keeps and saves them, Cancel
# (or Escape) brings back what was there before.
sub color_scheme {
    my ($app) = @_;
    my $o = $app->options;
    my %before = map { ($_ => ref $o->{$_} ? [@{ $o->{$_} }] : $o->{$_}) }
        Noctilog::Options::COLOR_KEYS, Noctilog::Options::FONT_KEYS;
    my $palette = $o->{palette};
    my ($family, $size) = font_setting($o);
    my $show_font = sub {
        my ($now_family, $now_size) = font_setting($o);
        return if $now_family eq $family && $now_size == $size;
        $app->write_options(sub { $app->options->set_font($family, $size) });
        $app->post_colors;
    };
    my $answer = $app->ask(
        title   => 'Appearance',
        buttons => ['OK', 'Cancel'],
        fill    => sub {
            my ($d) = @_;
            my $top = $d->add('Frame')->pack(-fill => 'x', -padx => 12, -pady => 8);
            $top->Label(-text => 'Palette')->grid(-row => 0, -column => 0, -sticky => 'w');
            my $first;
            my $column = 1;
            for my $name (palette_names(), 'custom') {
                my $radio = $top->Radiobutton(-text => ucfirst $name, -value => $name, -variable => \$palette,
                    -state => $name eq 'custom' ? 'disabled' : 'normal',
                    -command => sub {
                        $app->options->choose_palette($palette);
                        $app->post_colors;
                    });
                $radio->grid(-row => 0, -column => $column++, -sticky => 'w', -padx => 4);
                $first //= $radio;
            }
            $top->Label(-text => 'Font')->grid(-row => 1, -column => 0, -sticky => 'w', -pady => 6);
            my @families = sort { lc $a cmp lc $b } grep { /sans/i } $d->fontFamilies;
            push @families, $family unless grep { $_ eq $family } @families;
            $top->Optionmenu(-options => \@families, -variable => \$family, -command => $show_font)
                ->grid(-row => 1, -column => 1, -columnspan => 3, -sticky => 'ew', -padx => 4);
            my @sizes = @SIZES;
            push @sizes, $size unless grep { $_ == $size } @sizes;
            $top->Optionmenu(-options => [sort { $a <=> $b } @sizes], -variable => \$size, -command => $show_font)
                ->grid(-row => 1, -column => 4, -sticky => 'w', -padx => 4);

            my $colours = $d->add('Frame')->pack(-fill => 'x', -padx => 12, -pady => 4);
            $colours->Label(-text => 'Colours one by one')->grid(-row => 0, -column => 0, -columnspan => 2, -sticky => 'w');
            my $i = 0;
            for my $b (@BUTTONS) {
                my ($label, $option) = @$b;
                my $button;
                $button = $colours->Button(-text => $label, -command => sub {
                    return unless $app->setColor($button, $option);
                    $o->{palette} = $palette = 'custom';
                    $app->post_colors;
                });
                $button->grid(-row => 1 + int($i / 2), -column => $i % 2, -sticky => 'ew', -padx => 2, -pady => 2);
                $i++;
            }
            $colours->gridColumnconfigure($_, -uniform => 'colour', -weight => 1) for 0, 1;
            return $first;
        },
    );
    if (defined $answer && $answer eq 'OK') {
        $app->save_options;
    } else {
        @$o{ keys %before } = values %before;
    }
    $app->post_colors;
}

sub setColor {
    my ($app, $button, $option) = @_;
    my $o = $app->options;
    # The toolkit's colour chooser (named here so that a packed program
    # carries it), built directly rather than through chooseColor so that it
    # wears the diary's colours when it appears.
    require Tk::ColorEditor;
    require Tk::ColorDialog;
    my $intensity = $option =~ /^dream[bf]g\z/;
    my $current = $intensity ? $o->{$option}[$app->shown_intensity] : $o->{$option};
    my $chooser = $app->mw->ColorDialog(-popover => $app->mw, -title => $button->cget('-text'),
        -initialcolor => $current);
    $app->colour_dialog($chooser);
    _answerable($chooser);
    my $color = $chooser->Show;
    $chooser->destroy if Tk::Exists($chooser);
    # Cancel answers nothing (the toolkit's chooser says "cancel" or undef).
    return 0 unless defined $color && length $color && $color ne 'cancel';
    if ($intensity) {
        $app->options->set_intensity_colour($option, $color, $app->has_database ? $app->shown_intensity : undef);
    } else {
        $o->{$option} = $color;
    }
    return 1;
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
