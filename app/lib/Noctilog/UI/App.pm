package Noctilog::UI::App;
# The diary window: the state it works on and its start-up. The commands
# live in the mixin modules listed in @ISA, each with one area of the window;
# they all work on this one object.
use strict;
use warnings;
use Tk;
use Noctilog::OpenDiary;
use Noctilog::Options;
use Noctilog::Intensity qw(DEFAULT_INTENSITY);
use Noctilog::UI::ErrorReport;
use Noctilog::UI::Dialogs;
use Noctilog::UI::Window;
use Noctilog::UI::Menus;
use Noctilog::UI::DatabaseFlows;
use Noctilog::UI::Navigation;
use Noctilog::UI::SearchFlows;
use Noctilog::UI::Pictures;
use Noctilog::UI::Spelling;
use Noctilog::UI::Help;
use Noctilog::UI::ColorScheme;
use Noctilog::UI::Export;
use Noctilog::UI::Glance;
use Noctilog::UI::Recovery;

our @ISA = qw(
    Noctilog::UI::Dialogs Noctilog::UI::Window Noctilog::UI::Menus
    Noctilog::UI::DatabaseFlows Noctilog::UI::Navigation
    Noctilog::UI::SearchFlows Noctilog::UI::Pictures Noctilog::UI::Spelling
    Noctilog::UI::Help Noctilog::UI::ColorScheme Noctilog::UI::Export Noctilog::UI::Glance
    Noctilog::UI::Recovery
);

# Builds the whole window: options, widgets, menus, colours, layout (all
# but the event loop).
# %args: on_exit => code run instead of exit (the embedding program decides
# how to end; the default ends the process).
sub new {
    my ($class, %args) = @_;
    my $app = bless {
        on_exit       => $args{on_exit},
        diary         => Noctilog::OpenDiary->new,
        options       => Noctilog::Options->new,
        dream_numeric => DEFAULT_INTENSITY,
        entered_date  => '',
        w             => {},
        early_errors  => [],
    }, $class;

    $app->write_options(sub { $app->options->load });
    $app->build_window;
    $app->setup_menus;
    $app->post_colors;
    $app->lay_out;
    Noctilog::UI::ErrorReport::install($app);
    # What failed before the window could show it.
    Noctilog::UI::ErrorReport::report($_) for @{ delete $app->{early_errors} || [] };
    return $app;
}

sub mw { $_[0]{w}{mw} }

# The window parts that are objects of their own, holding their widgets.
sub intensity_button { $_[0]{intensity} }
# The dream and interpretation areas (a Noctilog::UI::EntryText).
sub entry_text { $_[0]{entry_text} }
sub text_areas { $_[0]{entry_text}->areas }
# The user's settings (a Noctilog::Options: the map of them, with the
# methods that change and save it).
sub options { $_[0]{options} }
# The diary open (a Noctilog::OpenDiary): what the window parts ask about
# entries, dates, words, file and changes.
sub diary { $_[0]{diary} }
sub has_database { $_[0]{diary}->is_open }

# The intensity the shown entry has (or gets, when it is new).
sub shown_intensity { $_[0]{dream_numeric} }

# The entry shown may have changed: it is written back at the next move,
# and the diary counts as changed while its content differs from what was
# opened or saved (an undo back to it, an arrow key or a selection leaves
# it unchanged).
sub mark_changed {
    my ($app) = @_;
    $app->diary->note_edit($app->shown_entry_now);
    $app->changed_mark_settled;
}

# The title's mark and the recovery copy follow the changed state.
sub changed_mark_settled {
    my ($app) = @_;
    my $dirty = $app->diary->is_changed;
    if ($dirty) { $app->schedule_recovery }
    elsif (($app->{title_marked} // 0) != $dirty) { $app->drop_recovery }
    return if ($app->{title_marked} // -1) == $dirty;
    $app->show_diary_name;
}

# The text area a command should act on: the one last clicked, typed in or
# reached with Tab, if any. The entry's areas keep it; the diary knows no
# widgets.
sub active_text { $_[0]{entry_text}->active }

sub set_active_text {
    my ($app, $area) = @_;
    $app->{entry_text}->set_active($area);
}

# A failure the user must see: in a window of its own (and on standard
# error); before the window exists it waits for it.
sub show_error {
    my ($app, $message) = @_;
    return Noctilog::UI::ErrorReport::report($message) unless exists $app->{early_errors};
    push @{ $app->{early_errors} }, $message;
}

# Runs a change of the options that writes the options file. The change
# stays in effect; a file that cannot be written is shown. Returns true
# when the file was written.
sub write_options {
    my ($app, $write) = @_;
    return 1 if eval { $write->(); 1 };
    $app->show_error($@);
    return 0;
}

# The options as they are now, into the options file.
sub save_options {
    my ($app) = @_;
    $app->write_options(sub { $app->options->save });
}

sub end_program {
    my ($app, $status) = @_;
    $status //= 0;
    return $app->{on_exit}->($status) if $app->{on_exit};
    Tk::exit($status);
}

1;
