package Noctilog::UI::Window;
# The main window's widgets, their layout, colours and the text areas'
# key and mouse handling.
use strict;
use warnings;
use Tk;
use Tk::TextUndo;
use Tk::Panedwindow;
use Tk::PNG;
use Tk::JPEG;
use Noctilog::UI::DateEntry;
use Noctilog::UI::IntensityButton;
use Noctilog::Options ();
use Noctilog::Glance qw(day_colours);
use Noctilog::Intensity qw(DEFAULT_INTENSITY);

sub build_window {
    my ($app) = @_;
    my $o = $app->options;
    my $w = $app->{w};
    my $mw = $w->{mw} = MainWindow->new;
    $mw->title('Noctilog');
    $mw->protocol(WM_DELETE_WINDOW => sub { $app->quit_button });
    # The widget with the keyboard wears a ring thick enough to see (the
    # widgets that take the keyboard, not the frames around them).
    $mw->optionAdd("*$_.highlightThickness" => 2, 'widgetDefault')
        for qw(Button Menubutton Entry Text Scale Listbox Checkbutton Radiobutton);

    # Tab walks the widgets in the order they are made here: the date,
    # the back button, the intensity, the scale, the two text areas.
    $w->{date_entry} = $mw->DateEntry(
        -font         => $o->{'date-font'},
        -state        => 'readonly',
        -textvariable => \$app->{entered_date},
        -parsecmd     => sub { $app->parse_calendar(@_) },
        -formatcmd    => sub { $app->format_calendar(@_) },
        -configcmd    => sub { $app->colour_calendar_day(@_) },
        -width        => 0,
        -justify      => 'right',
    );
    $app->write_options(sub { Noctilog::Options::ensure_arrows() });
    $w->{up_image} = $mw->Photo(-data => $o->{'up-arrow'}, -format => 'png');
    $w->{back_image} = $mw->Photo(-data => $o->{'back-arrow'}, -format => 'png');
    $w->{back_button} = $mw->Button(-background => $o->{bgcolor}, -foreground => $o->{fgcolor},
        -font => $o->{'date-font'}, -text => '', -state => 'disabled',
        -command => sub { $app->undo_search });
    $app->{intensity} = Noctilog::UI::IntensityButton->new($mw, options => $o,
        on_choose => sub { $app->choose_intensity(@_) });
    $w->{dream_intensity} = $app->intensity_button->widget;
    $w->{dscale} = $mw->Scale(-orient => 'horizontal', -length => 800, -showvalue => 1,
        -from => 0, -troughcolor => $o->{quesbg}, -variable => \$app->{scale_place},
        -command => sub { $app->scale_moved });

    $w->{paned_window} = $mw->Panedwindow(-orient => 'vertical');
    $w->{dream_text_frame} = $app->_text_area(-foreground => $o->{dreamfg}[DEFAULT_INTENSITY]);
    $w->{dream_interp_frame} = $app->_text_area();
    $w->{dream_text} = $w->{dream_text_frame}->Subwidget('scrolled');
    $w->{dream_interp} = $w->{dream_interp_frame}->Subwidget('scrolled');

    my $dream = $w->{dream_text};
    $dream->tagConfigure(ital => -font => $o->{'ital-font'});
    $dream->tagConfigure(bold => -font => $o->{'quote-font'});
    $dream->tagConfigure(underline => -underline => 1);
    my $interp = $w->{dream_interp};
    $interp->tagConfigure(ital => -font => $o->{'ital-font'});
    $interp->tagConfigure(quotecolor => -foreground => 'RoyalBlue', -underline => 1,
        -font => $o->{'quote-font'});
    $interp->tagConfigure(bold => -font => $o->{'quote-font'});
    $interp->tagConfigure(underline => -underline => 1);
    $interp->tagConfigure(active_date => -foreground => 'ForestGreen', -underline => 1,
        -font => $o->{'active-date-font'});
    $interp->tagBind(active_date => '<ButtonPress-3>' => sub { $app->active_date($interp) });
    $interp->tagBind(quotecolor => '<ButtonPress-3>' => sub { $app->active_quote($interp) });

    $w->{status} = $mw->Label(-textvariable => \$app->{status_text}, -anchor => 'w');
    $app->_bind_text_area($dream, 0);
    $app->_bind_text_area($interp, 1);
}

sub _text_area {
    my ($app, @colours) = @_;
    my $o = $app->options;
    my $area = $app->{w}{paned_window}->Scrolled('TextUndo', -scrollbars => 'w',
        -wrap => 'word', -font => $o->{'main-font'}, -height => 10, -spacing3 => '2m',
        -exportselection => 1, @colours);
    return $area;
}

sub _bind_text_area {
    my ($app, $area, $is_interp) = @_;
    # Perl/Tk runs the class bindings before the widget's own, so the keys
    # whose text-widget meaning is switched off go in a tag ahead of the
    # class, and the "after every key" handling in a tag behind it.
    my @tags = grep { $_ ne 'NoctilogTextKeys' && $_ ne 'NoctilogTextArea' } $area->bindtags;
    my ($class_at) = grep { $tags[$_] eq ref($area) || $tags[$_] eq $area->class } 0 .. $#tags;
    $class_at //= 0;
    splice @tags, $class_at + 1, 0, 'NoctilogTextArea';
    splice @tags, $class_at, 0, 'NoctilogTextKeys';
    $area->bindtags(\@tags);
    return if $app->{bound_area_class}++;

    my $mw = $app->mw;
    my %style = (i => 'ital', b => 'bold', u => 'underline');
    for my $key (keys %style) {
        $mw->bind('NoctilogTextKeys', "<Control-$key>" => sub {
            my ($widget) = @_;
            $app->set_active_text($widget);
            $app->style_text($widget, $style{$key});
            Tk->break;
        });
    }
    $mw->bind('NoctilogTextKeys', '<Alt-b>' => sub {
        my ($widget) = @_;
        return unless $widget == $app->{w}{dream_interp};
        $app->set_active_text($widget);
        $app->style_text($widget, 'quotecolor');
        Tk->break;
    });
    # The window's own keys (Ctrl-I a tab, Ctrl-B and Ctrl-N cursor moves
    # in a bare text widget): run them here, and keep the text widget's
    # meaning of the same key from running.
    for my $key ($app->window_key_letters) {
        $mw->bind('NoctilogTextKeys', "<Control-$key>" => sub { $app->window_key($key); Tk->break });
    }
    # Tab leaves the text as it leaves every other widget; Ctrl-Tab types
    # a tab.
    $mw->bind('NoctilogTextKeys', '<Tab>' => sub { $_[0]->focusNext; Tk->break });
    $mw->bind('NoctilogTextKeys', '<<LeftTab>>' => sub { $_[0]->focusPrev; Tk->break });
    $mw->bind('NoctilogTextKeys', '<Control-Tab>' => sub {
        my ($widget) = @_;
        $widget->Insert("\t");
        $widget->see('insert');
        $app->text_key_pressed($widget, 'Tab');
        Tk->break;
    });
    $mw->bind('NoctilogTextArea', '<KeyPress>' => sub {
        my ($widget) = @_;
        # Alt and a letter, or F10, are for the menus, not typing.
        return if $Tk::event->s =~ /\bMod1\b/ || $Tk::event->K =~ /^F\d+\z/;
        $app->text_key_pressed($widget, $Tk::event->K);
    });
    # The area a menu command acts on: the one last clicked, typed in or
    # reached with Tab.
    for my $event ('<ButtonPress>', '<FocusIn>') {
        $mw->bind('NoctilogTextArea', $event => sub {
            my ($widget) = @_;
            $app->set_active_text($widget);
        });
    }
}

sub text_areas { @{ $_[0]{w} }{qw(dream_text dream_interp)} }

# A key pressed in a text area, after the area handled it.
sub text_key_pressed {
    my ($app, $area, $keysym) = @_;
    $app->set_active_text($area);
    unless ($app->has_database) {
        # A modifier alone is no typing yet: the key it modifies follows.
        return if $keysym =~ /^(?:Shift|Control|Alt|Meta|Super|Hyper|Caps_Lock|ISO_Level\d)/;
        # Keys that arrive while the passphrase dialog is up (a Shift held
        # for the first capital, say) must not open a second one.
        return if $app->{creating_database};
        local $app->{creating_database} = 1;
        $app->new_database;
        return unless $app->has_database;
        $area->insert('end', $keysym) if length($keysym) == 1;
    }
    $app->mark_changed;
}

sub lay_out {
    my ($app) = @_;
    my $w = $app->{w};
    my $mw = $app->mw;
    $w->{paned_window}->add($w->{dream_text_frame}, $w->{dream_interp_frame});
    $w->{menubar}->grid(-row => 0, -column => 0, -columnspan => 3, -sticky => 'ew');
    $w->{date_entry}->grid(-row => 1, -column => 0);
    $w->{back_button}->grid(-row => 1, -column => 1);
    $w->{dream_intensity}->grid(-row => 1, -column => 2);
    $w->{dscale}->grid(-row => 2, -column => 0, -columnspan => 3, -sticky => 'ew');
    $w->{paned_window}->grid(-row => 3, -column => 0, -columnspan => 3, -sticky => 'nsew');
    $w->{status}->grid(-row => 4, -column => 0, -columnspan => 3, -sticky => 'ew');
    $mw->gridColumnconfigure($_, -weight => 1) for 0 .. 2;
    $mw->gridRowconfigure($_, -weight => 0) for 0 .. 2, 4;
    $mw->gridRowconfigure(3, -weight => 1);
}

sub post_colors {
    my ($app) = @_;
    my $o = $app->options;
    my $w = $app->{w};
    my @bf = (-background => $o->{bgcolor}, -foreground => $o->{fgcolor});
    $w->{mw}->configure(-background => $o->{bgcolor});
    $_->configure(@bf) for grep { $_ } $w->{dream_intensity}, $w->{dscale}, $w->{menubar}, $w->{status};
    $w->{menubar}->configure(-background => $o->{bgcolor}) if $w->{menubar};
    for my $button (@{ $w->{menu_buttons} || [] }) {
        $button->configure(@bf);
        $button->cget('-menu')->configure(@bf);
    }
    $w->{date_entry}->configure(@bf, -boxbackground => $o->{bgcolor},
        -disabledbackground => $o->{bgcolor}, -disabledforeground => $o->{fgcolor},
        -readonlybackground => $o->{bgcolor});
    $w->{paned_window}->configure(-background => $o->{bgcolor});
    for my $frame (@{$w}{qw(dream_text_frame dream_interp_frame)}) {
        $frame->Subwidget('yscrollbar')->configure(-background => $o->{bgcolor},
            -troughcolor => $o->{quesbg});
    }
    $w->{dream_interp}->configure(-background => $o->{interpbg}, -foreground => $o->{interpfg});
}

# Shows intensity $i on the intensity button (and, with $recolour_text, on
# the dream text area).
sub show_intensity {
    my ($app, $i, $recolour_text) = @_;
    my $o = $app->options;
    $app->intensity_button->show($i);
    $app->{w}{dream_text}->configure(-foreground => $o->{dreamfg}[$i], -background => $o->{dreambg}[$i])
        if $recolour_text;
}

sub choose_intensity {
    my ($app, $i) = @_;
    $app->{dream_numeric} = $i;
    $app->mark_changed;
    $app->show_intensity($i, 1);
}

sub colour_calendar_day {
    my ($app, %args) = @_;
    my ($day, $month, $year) = @{ $args{-date} };
    my $o = $app->options;
    my $key = sprintf('%04d%02d%02d', $year, $month, $day);
    my $entry = $app->has_database ? $app->diary->entry($key) : undef;
    if ($entry) {
        my ($bg, $fg) = day_colours($entry->[2] // 0, $o);
        $args{-widget}->configure(-background => $bg, -foreground => $fg);
    } else {
        $args{-widget}->configure(-background => $o->{bgcolor}, -foreground => $o->{fgcolor});
    }
}

1;
