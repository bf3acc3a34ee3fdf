package Noctilog::UI::ErrorReport;
# Background-error report: an error raised inside any event handler stops
# that handler only. It is written to standard error and shown in a small
# window of its own that does not block the diary; the busy cursor is lifted.
use strict;
use warnings;
use Tk;
use Noctilog::UI::FileNames qw(display_name);
use Noctilog::UI::Dialogs ();

my $App;

sub install { ($App) = @_ }

sub report {
    my ($message) = @_;
    $message = "$message";
    print STDERR "Noctilog: $message", ($message =~ /\n\z/ ? '' : "\n");
    return unless $App;
    my $mw = $App->mw;
    return unless $mw && Tk::Exists($mw);
    eval { $mw->Unbusy };
    my $o = $App->options;
    my $top = $mw->Toplevel(-title => 'Noctilog error', -background => $o->{bgcolor});
    # Messages carry file names as bytes; shown, they are read as UTF-8.
    $top->Label(-text => display_name($message), -justify => 'left', -wraplength => '120m',
        -background => $o->{bgcolor}, -foreground => $o->{fgcolor})
        ->pack(-padx => 10, -pady => 10);
    $top->Button(-text => 'Close', -command => sub { $top->destroy },
        -background => $o->{bgcolor}, -foreground => $o->{fgcolor})->pack(-pady => 5);
    Noctilog::UI::Dialogs::closes_with_escape($top);
    # Raised while a dialog holds the grab, it must still be answerable.
    Noctilog::UI::Dialogs::hold_grab_while_open($top);
    push @{ $App->{errors} }, $message;
}

# Perl/Tk calls Tk::Error for every error that escapes a callback.
{
    no warnings 'redefine';
    sub Tk::Error {
        my ($widget, $error, @where) = @_;
        report($error);
    }
}

1;
