package Noctilog::UI::Dialogs;
# The modal dialogs every command uses. Each returns the label of the button
# pressed (nothing when the window manager closed it).
use strict;
use warnings;
use Tk;
use Tk::Dialog;
use Tk::DialogBox;
use File::Basename ();
use File::Spec;
use Noctilog::UI::FileNames qw(file_name_bytes display_name);

# The diary's colours, which every dialog wears.
sub dialog_colours {
    my ($app) = @_;
    my $o = $app->options;
    return (-background => $o->{bgcolor}, -foreground => $o->{fgcolor});
}

sub _entry_colours {
    my ($app) = @_;
    my $o = $app->options;
    return (-background => $o->{quesbg}, -foreground => $o->{quesfg});
}

# A message with one button per label ("OK" and "Cancel" by default).
sub communicate {
    my ($app, $message, $buttons) = @_;
    $buttons ||= ['OK', 'Cancel'];
    my $dialog = $app->mw->Dialog(-title => 'Noctilog', -text => $message,
        -buttons => $buttons, -default_button => $buttons->[0]);
    _colour_tree($dialog, dialog_colours($app));
    _escape_answers_safely($dialog, $buttons);
    _take_keyboard($dialog, $dialog->{default_button});
    my $owner = _keyboard_owner($app);
    my $answer = $dialog->Show;
    $dialog->destroy if Tk::Exists($dialog);
    _give_keyboard_back($app, $owner);
    return $answer;
}

# A dialog that took the keyboard for real leaves it, once closed, with no
# window at all. The widget that had it before the dialog (the one last
# focused in the main window when the program had no keyboard) gets it back.
sub _keyboard_owner {
    my ($app) = @_;
    my $mw = $app->mw;
    return $mw->focusCurrent // $mw->focusLastfor // $mw;
}

sub _give_keyboard_back {
    my ($app, $owner) = @_;
    my $mw = $app->mw;
    return unless Tk::Exists($mw);
    $owner = $mw->focusLastfor // $mw unless $owner && Tk::Exists($owner) && $owner->ismapped;
    $owner->focusForce;
}

# The toolkit gives a dialog's widget the focus only within the
# application: without a window manager, keys would still go to whichever
# window the pointer is over. Once shown, $widget takes the focus for real.
sub _take_keyboard {
    my ($dialog, $widget) = @_;
    return unless $widget;
    $dialog->afterIdle(sub { $widget->focusForce if Tk::Exists($widget) && $widget->ismapped });
}

# Escape answers a dialog with its safe choice: Cancel where there is one,
# else as closing the window does (nothing), a lone OK for a message.
sub _escape_answers_safely {
    my ($dialog, $buttons) = @_;
    my ($safe) = grep { $_ eq 'Cancel' } @$buttons;
    $safe = $buttons->[0] if !defined $safe && @$buttons == 1;
    $dialog->bind('<Escape>' => sub { $dialog->{selected_button} = $safe });
}

# The toolkit's file chooser sets its focus only within the application and
# takes no colours: once it is shown, give its name field the keyboard focus
# for real and colour it.
sub _prepare_chooser {
    my ($app, @colours) = @_;
    # The toolkit loads its chooser on first use; named here so that a
    # packed program carries it.
    require Tk::FBox;
    my $mw = $app->mw;
    my $tries = 0;
    my $look;
    $look = sub {
        my $chooser = $mw->grabCurrent;
        unless ($chooser && $chooser->isa('Tk::FBox') && $chooser->ismapped) {
            if (++$tries < 200) { $mw->after(50, $look) } else { undef $look }
            return;
        }
        _colour_tree($chooser, @colours) unless $^O =~ /Win/;
        my $entry = $chooser->{ent};
        $entry->focusForce if $entry && Tk::Exists($entry);
        undef $look;
    };
    $mw->after(50, $look);
}

# A window opened while another holds the grab gets neither clicks nor
# keys. $top takes the grab and the keyboard focus once it is on screen
# (also without a window manager), and hands both back to their holders
# when it is destroyed. A modal window that grabs nothing itself asks for
# this with always => 1; others only when a grab is held.
sub hold_grab_while_open {
    my ($top, %args) = @_;
    return unless $args{always} || $top->grabCurrent;
    my $give_grab_back = $top->grabSave;
    my $had_focus = $top->focusCurrent;
    # The binding fires for every widget inside mapped; only $top counts.
    $top->bind('<Map>' => sub {
        return unless $_[0] == $top;
        eval { $top->grab };
        $top->focusForce;
    });
    $top->OnDestroy(sub {
        $give_grab_back->();
        $had_focus->focusForce if $had_focus && Tk::Exists($had_focus) && $had_focus->ismapped;
    });
}

# A plain window's keys: it takes the keyboard once shown (also without a
# window manager), Escape closes it as its Close button does, and the
# window it was opened from gets the keyboard back, in the widget that had
# it there (the text typed in goes on taking the keys).
sub closes_with_escape {
    my ($top) = @_;
    my $from = $top->parent->toplevel;
    $top->bind('<Map>' => sub { $top->focusForce if $_[0] == $top });
    $top->bind('<Escape>' => sub { $top->destroy if Tk::Exists($top) });
    $top->OnDestroy(sub {
        return unless Tk::Exists($from) && $from->ismapped;
        my $back = $from->focusLastfor;
        ($back && Tk::Exists($back) && $back->ismapped ? $back : $from)->focusForce;
    });
}

# A dialog built by the toolkit, in the diary's colours.
sub colour_dialog {
    my ($app, $dialog) = @_;
    _colour_tree($dialog, dialog_colours($app));
}

# Every widget below $w in these colours, except those that show the
# user's own text, lists or colours (entries, lists, canvases).
sub _colour_tree {
    my ($w, %colours) = @_;
    unless (grep { $w->isa($_) } qw(Tk::Entry Tk::Listbox Tk::Canvas)) {
        for my $option (sort keys %colours) {
            eval { $w->configure($option => $colours{$option}) };
        }
    }
    _colour_tree($_, %colours) for $w->children;
}

# The folder every file chooser starts in: the diary's own, or the home
# folder while there is none - never wherever the program was started, nor
# wherever the last chooser was left.
sub chooser_folder {
    my ($app) = @_;
    my $file = $app->diary->file_name;
    my $dir = defined $file && $file =~ /\S/ ? File::Spec->rel2abs(File::Basename::dirname($file)) : undef;
    # The toolkit takes names as text: a folder whose name is no UTF-8
    # could not be handed to it as it is.
    $dir = undef if defined $dir && file_name_bytes(display_name($dir)) ne $dir;
    $dir = $^O =~ /Win/ ? $ENV{USERPROFILE} : $ENV{HOME} // (getpwuid $<)[7] unless defined $dir && -d $dir;
    return defined $dir && -d $dir ? display_name($dir) : File::Spec->rootdir;
}

# The open-file chooser; returns the chosen path (bytes) or nothing.
sub communicate_filename {
    my ($app, $title, $types) = @_;
    $types ||= [['All Files', '*']];
    _prepare_chooser($app, dialog_colours($app));
    my $file = $app->mw->getOpenFile(-title => $title, -filetypes => $types, -initialdir => $app->chooser_folder);
    return defined $file && length $file ? file_name_bytes($file) : ();
}

sub communicate_save_filename {
    my ($app, $initial) = @_;
    my $o = $app->options;
    _prepare_chooser($app, -background => $o->{interpbg}, -foreground => $o->{interpfg});
    # The save asks itself, naming what a replaced diary loses.
    my $file = $app->mw->getSaveFile(-title => 'Save the database as', -initialdir => $app->chooser_folder,
        -initialfile => display_name(File::Basename::basename($initial)),
        $^O =~ /Win/ ? () : (-force => 1));
    return defined $file && length $file ? file_name_bytes($file) : ();
}

# A dialog built by $fill (which gets the dialog and returns the widget that
# takes the focus); returns the label of the button pressed.
sub ask {
    my ($app, %args) = @_;
    my $buttons = $args{buttons} || ['OK', 'Cancel'];
    my $dialog = $app->mw->DialogBox(-title => $args{title}, -buttons => $buttons,
        -default_button => $buttons->[0]);
    _escape_answers_safely($dialog, $buttons);
    my $focus = $args{fill}->($dialog);
    _colour_tree($dialog, dialog_colours($app));
    $dialog->configure(-focus => $focus) if $focus;
    _take_keyboard($dialog, $focus || $dialog->{default_button});
    my $owner = _keyboard_owner($app);
    my $answer = $dialog->Show($args{grab} ? $args{grab} : ());
    $dialog->destroy if Tk::Exists($dialog);
    _give_keyboard_back($app, $owner);
    return $answer;
}

# One line of text under a message; $textref keeps what was typed between
# attempts.
sub ask_text {
    my ($app, %args) = @_;
    my $textref = $args{textref};
    return $app->ask(
        title    => $args{title},
        fill     => sub {
            my ($d) = @_;
            $d->add('Label', -text => $args{message}, dialog_colours($app))->pack(-padx => 5, -pady => 5)
                if defined $args{message};
            my $entry = $d->add('Entry', -textvariable => $textref, -width => $args{width} || 60,
                _entry_colours($app), $args{show} ? (-show => $args{show}) : ())
                ->pack(-padx => 5, -pady => 5, -fill => 'x');
            $entry->icursor('end');
            return $entry;
        },
    );
}

1;
