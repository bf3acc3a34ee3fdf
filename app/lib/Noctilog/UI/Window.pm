package Noctilog::UI::Window;
# The main window's widgets, their layout, colours and the text areas'
# key and mouse handling.
use strict;
use warnings;
use Tk;
use Tk::Panedwindow;
use Tk::JPEG;
use Noctilog::UI::DateEntry;
use Noctilog::UI::Theme ();
use Noctilog::UI::IntensityButton;
use Noctilog::UI::BackButton;
use Noctilog::UI::EntryScale;
use Noctilog::UI::EntryText;
use Noctilog::Glance qw(day_colours);

# The smallest window in which the date, the buttons and both text areas
# still show whole.
my @MIN_SIZE = (480, 360);

my $DEFAULT_SIZE = '900x680';
my $MIN_PANE = 60;
# The narrowest window that shows the search panel beside the entry.
my $RESULTS_FROM_WIDTH = 800;

# Keys the text widget itself would use for something else (Ctrl-I a tab,
# Ctrl-B and Ctrl-N cursor moves): the window's meanings win.
my @WINDOW_KEYS = qw(s q n g w f l);

sub build_window {
    my ($app) = @_;
    my $o = $app->options;
    my $w = $app->{w};
    my $mw = $w->{mw} = MainWindow->new;
    Noctilog::UI::Theme::apply($mw, $o);
    $w->{look_applied} = Noctilog::UI::Theme::look_key($o);
    $mw->title('Noctilog');
    $mw->minsize(@MIN_SIZE);
    # The areas ask for little, so that a small window keeps both; a new
    # window opens larger.
    $mw->geometry($DEFAULT_SIZE);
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
        -width        => 22,
        -justify      => 'left',
    );
    $app->write_options(sub { $o->ensure_arrows });
    $app->{back} = Noctilog::UI::BackButton->new($mw, up_arrow => $o->{'up-arrow'},
        back_arrow => $o->{'back-arrow'}, on_press => sub { $app->undo_search });
    $w->{back_button} = $app->back_button->widget;
    $app->{intensity} = Noctilog::UI::IntensityButton->new($mw, options => $o,
        on_choose => sub { $app->choose_intensity(@_) });
    $w->{dream_intensity} = $app->intensity_button->widget;
    $app->{scale} = Noctilog::UI::EntryScale->new($mw, on_move => sub { $app->scale_moved(@_) });
    $w->{dscale} = $app->entry_scale->widget;

    # The intensity shows as a chip on its button and a thin stripe beside
    # the dream, in place of colouring the whole dream area.
    $w->{paned_window} = $mw->Panedwindow(-orient => 'vertical');
    $w->{dream_pane} = $w->{paned_window}->Frame(-borderwidth => 0);
    $app->intensity_button->add_stripe($w->{dream_pane}->Frame(-width => 5, -borderwidth => 0))
        ->pack(-side => 'left', -fill => 'y');
    $app->{entry_text} = Noctilog::UI::EntryText->new($w->{dream_pane}, $w->{paned_window}, options => $o,
        on_active_date  => sub { $app->active_date(@_) },
        on_active_quote => sub { $app->active_quote(@_) });
    $app->entry_text->dream_frame->pack(-side => 'left', -fill => 'both', -expand => 1);
    my ($dream, $interp) = $app->text_areas;

    $app->build_search_panel($mw);
    $w->{status} = $mw->Label(-textvariable => \$app->{status_text}, -anchor => 'w');
    $app->_bind_text_area($dream, 0);
    $app->_bind_text_area($interp, 1);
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
        return unless $widget == $app->entry_text->interp;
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

# Styles the selection of $area (the active area when undef) with $style;
# a style that cannot be given is said.
sub style_text {
    my ($app, $area, $style) = @_;
    return unless $app->has_database;
    my ($styled, $why) = $app->entry_text->apply_style($area // $app->active_text, $style,
        has_entry => sub { $app->diary->has_entry(@_) });
    return $app->communicate($why, ['OK', 'Cancel']) if $why;
    $app->mark_changed if $styled;
}

sub lay_out {
    my ($app) = @_;
    my $w = $app->{w};
    my $mw = $app->mw;
    $w->{paned_window}->add($w->{dream_pane}, $app->entry_text->interp_frame, -minsize => $MIN_PANE);
    _keep_pane_shares($w->{paned_window});
    $w->{menubar}->configure(-relief => 'flat', -borderwidth => 0);
    $w->{menubar}->grid(-row => 0, -column => 0, -columnspan => 4, -sticky => 'ew');
    # The date keeps its place at the left and the intensity at the right,
    # at the width of its widest name; the back button, between them, is
    # what gives way in a narrow window.
    my $row = $w->{top_row} = $mw->Frame(-borderwidth => 0);
    $row->grid(-row => 1, -column => 0, -columnspan => 3, -sticky => 'ew', -pady => 4);
    $w->{dream_intensity}->configure(-width => $app->intensity_button->steady_width);
    $w->{date_entry}->pack(-in => $row, -side => 'left', -padx => 8);
    $w->{dream_intensity}->pack(-in => $row, -side => 'right', -padx => 8);
    $w->{back_button}->pack(-in => $row, -side => 'right', -padx => 4);
    # Made before the row, they would be drawn beneath it.
    $_->raise for @{$w}{qw(date_entry dream_intensity back_button)};
    $w->{dscale}->grid(-row => 2, -column => 0, -columnspan => 3, -sticky => 'ew', -padx => 8);
    $w->{paned_window}->grid(-row => 3, -column => 0, -columnspan => 3, -sticky => 'nsew');
    my $panel = $app->search_panel->frame;
    $panel->grid(-row => 1, -column => 3, -rowspan => 3, -sticky => 'nsew', -padx => 4);
    _results_beside_when_room($mw, $panel);
    $w->{status}->grid(-row => 4, -column => 0, -columnspan => 4, -sticky => 'ew', -padx => 8);
    $mw->gridColumnconfigure($_, -weight => 1) for 0 .. 2;
    $mw->gridRowconfigure($_, -weight => 0) for 0 .. 2, 4;
    $mw->gridRowconfigure(3, -weight => 1);
}

# The search panel stands beside the entry while the window is wide enough
# for both; in a narrow window the entry keeps the room (the date whole,
# lines readable) and the panel comes back when the window widens.
sub _results_beside_when_room {
    my ($mw, $panel) = @_;
    $mw->bind('<Configure>' => sub {
        return unless $_[0] == $mw;
        my $room = $mw->width >= $RESULTS_FROM_WIDTH;
        return if $room == !!$panel->manager;
        $room ? $panel->grid : $panel->gridRemove;
    });
}

# The dream takes this share of the height between the panes, whatever the
# window's size, until the user drags the sash; neither pane gets less than
# $MIN_PANE pixels.
sub _keep_pane_shares {
    my ($panes) = @_;
    my $share = 0.62;
    $panes->bind('<Configure>' => sub {
        return unless $_[0] == $panes;
        my $height = $panes->height;
        my $y = int($height * $share);
        $y = $height - $MIN_PANE if $y > $height - $MIN_PANE;
        $y = $MIN_PANE if $y < $MIN_PANE;
        $panes->sashPlace(0, 0, $y);
    });
    $panes->bind('<ButtonRelease-1>' => sub {
        my $height = $panes->height or return;
        $share = ($panes->sashCoord(0))[1] / $height;
    });
}

# The widest $button asks for with each of the settings given (its own
# border and padding left out, as -width counts them).
sub _widest {
    my ($button, @settings) = @_;
    my @keep = map { ($_ => scalar $button->cget($_)) } qw(-text -image);
    my $widest = 0;
    for my $s (@settings) {
        $button->configure(@$s);
        my $width = $button->reqwidth - 2 * ($button->cget('-borderwidth') + $button->cget('-highlightthickness')
            + $button->cget('-padx'));
        $widest = $width if $width > $widest;
    }
    $button->configure(@keep);
    return $widest;
}

# The palette and fonts of the options, on every widget of the window:
# the look through the option database, then what is the window's own.
sub post_colors {
    my ($app) = @_;
    my $o = $app->options;
    my $w = $app->{w};
    my $mw = $w->{mw};
    # Widgets made since the look was put in place wear it already, but
    # for the main window itself (made before) and the menus (which Perl/Tk
    # makes with colours of their own).
    my $look = Noctilog::UI::Theme::look_key($o);
    if ($look ne $w->{look_applied}) {
        Noctilog::UI::Theme::apply($mw, $o);
        Noctilog::UI::Theme::restyle($mw);
        $w->{look_applied} = $look;
    } else {
        Noctilog::UI::Theme::restyle_widget($_) for $mw, map { $_->cget('-menu') } @{ $w->{menu_buttons} || [] },
            $w->{dream_intensity};
    }
    for my $button (@{ $w->{menu_buttons} || [] }) {
        $_->configure(-font => $o->{'ui-font'}) for $button, $button->cget('-menu');
        $button->configure(-highlightthickness => 0);
    }
    $_->configure(-font => $o->{'ui-font'}) for $w->{dream_intensity}, $w->{back_button}, $w->{status};
    $w->{date_entry}->configure(-font => $o->{'date-font'}, -background => $o->{bgcolor},
        -foreground => $o->{fgcolor}, -boxbackground => $o->{bgcolor},
        -disabledbackground => $o->{bgcolor}, -disabledforeground => $o->{fgcolor},
        -readonlybackground => $o->{bgcolor});
    my ($dream, $interp) = $app->text_areas;
    my @areas = ([$dream, $o->{quesbg}, $o->{quesfg}], [$interp, $o->{interpbg}, $o->{interpfg}]);
    for my $a (@areas) {
        my ($text, $bg, $fg) = @$a;
        $text->configure(-background => $bg, -foreground => $fg, -insertbackground => $fg,
            -font => $o->{'main-font'}, -highlightbackground => $bg);
        for my $tag ([ital => 'ital-font'], [bold => 'quote-font'], [quotecolor => 'quote-font'],
                     [active_date => 'active-date-font']) {
            $text->tagConfigure($tag->[0], -font => $o->{ $tag->[1] }) if grep { $_ eq $tag->[0] } $text->tagNames;
        }
        Noctilog::UI::EntryText::keep_line_length($text);
    }
    my $c = Noctilog::UI::Theme::colours($mw, $o);
    $dream->tagConfigure(search_hit => -background => $c->{marked});
    $interp->tagConfigure(quotecolor => -foreground => $c->{link});
    $interp->tagConfigure(active_date => -foreground => $c->{date_link});
    $app->search_panel->set_colours($c);
    $app->intensity_button->refresh;
}

sub choose_intensity {
    my ($app, $i) = @_;
    $app->{dream_numeric} = $i;
    $app->mark_changed;
    $app->intensity_button->show($i);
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
