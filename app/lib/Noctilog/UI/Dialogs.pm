package Noctilog::UI::Dialogs;
# The modal dialogs every command uses. Each returns the label of the button
# pressed (nothing when the window manager closed it).
use strict;
use warnings;
use Tk;
use Tk::Dialog;
use Tk::DialogBox;

sub _colours {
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
    my %c = _colours($app);
    eval { $dialog->configure(%c) };
    $dialog->Subwidget('message')->configure(%c);
    my $answer = $dialog->Show;
    $dialog->destroy if Tk::Exists($dialog);
    return $answer;
}

# The toolkit's file chooser sets its focus only within the application;
# give its name field the keyboard focus for real once it is shown.
sub _focus_chooser {
    my ($app) = @_;
    my $mw = $app->mw;
    $mw->after(200, sub {
        my $chooser = $mw->grabCurrent or return;
        my $entry = $chooser->{ent};
        $entry->focusForce if $entry && Tk::Exists($entry);
    });
}

# The open-file chooser; returns the chosen path or nothing.
sub communicate_filename {
    my ($app, $title, $types) = @_;
    $types ||= [['All Files', '*']];
    _focus_chooser($app);
    my $file = $app->mw->getOpenFile(-title => $title, -filetypes => $types);
    return defined $file && length $file ? $file : ();
}

sub communicate_save_filename {
    my ($app, $initial) = @_;
    _focus_chooser($app);
    my $file = $app->mw->getSaveFile(-title => 'Save the database as', -initialfile => $initial);
    return defined $file && length $file ? $file : ();
}

# A dialog built by $fill (which gets the dialog and returns the widget that
# takes the focus); returns the label of the button pressed.
sub ask {
    my ($app, %args) = @_;
    my $buttons = $args{buttons} || ['OK', 'Cancel'];
    my $dialog = $app->mw->DialogBox(-title => $args{title}, -buttons => $buttons,
        -default_button => $buttons->[0]);
    $dialog->configure(_colours($app)) if $args{coloured};
    my $focus = $args{fill}->($dialog);
    if ($focus) {
        $dialog->configure(-focus => $focus);
        # Take the keyboard focus for real, also without a window manager.
        $dialog->afterIdle(sub { $focus->focusForce if Tk::Exists($focus) && $focus->ismapped });
    }
    my $answer = $dialog->Show($args{grab} ? $args{grab} : ());
    $dialog->destroy if Tk::Exists($dialog);
    return $answer;
}

# One line of text under a message; $textref keeps what was typed between
# attempts.
sub ask_text {
    my ($app, %args) = @_;
    my $textref = $args{textref};
    return $app->ask(
        title    => $args{title},
        coloured => $args{coloured},
        fill     => sub {
            my ($d) = @_;
            $d->add('Label', -text => $args{message}, _colours($app))->pack(-padx => 5, -pady => 5)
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
