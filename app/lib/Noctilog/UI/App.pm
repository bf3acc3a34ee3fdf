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

# What the window's parts keep on the application, by the part that
# keeps it; the application holds nothing else (see new).
my %PART_KEYS = (
    entry_text        => 'Window: the dream and interpretation areas',
    intensity         => 'Window: the intensity button',
    back              => 'Window: the back button',
    scale             => 'Window: the scale through the entries shown',
    search_panel      => 'SearchFlows: the search panel',
    status_text       => 'Window, Recovery: the status line',
    creating_database => 'Window: a key began a new diary',
    bound_area_class  => 'Window: the text areas\' keys are bound',
    title_marked      => 'DatabaseFlows: the title carries the changed mark',
    file_version      => 'DatabaseFlows: the version of the file last read or written',
    search_work       => 'SearchFlows: the idle work after an open',
    tags_pending      => 'SearchFlows: the tag list is to be counted',
    listeners         => 'App: who is told of what happens (follow, announce)',
    busy              => 'Busy: long work is running',
    export_format     => 'Export: the format chosen last',
    glance            => 'Glance: the "Years at a glance" window and its figures',
    recovery_again    => 'Recovery: a copy is due after the one being written',
    recovery_child    => 'Recovery: the process writing the copy',
    recovery_idle     => 'Recovery: the timer of a copy after a pause in typing',
    recovery_most     => 'Recovery: the timer of a copy however long the typing goes on',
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
        errors        => [],
        map { $_ => undef } keys %PART_KEYS,
    }, $class;
    # Every key is above: a part that needs another declares it in
    # %PART_KEYS, so no two parts share one unawares.
    _lock_keys($app);

    $app->write_options(sub { $app->options->load });
    $app->build_window;
    $app->setup_menus;
    $app->post_colors;
    $app->lay_out;
    # The window's widgets are all made: none is added behind the parts' backs.
    _lock_keys($app->{w});
    Noctilog::UI::ErrorReport::install($app);
    # What failed before the window could show it.
    Noctilog::UI::ErrorReport::report($_) for @{ delete $app->{early_errors} || [] };
    return $app;
}

# Fixes the keys of %$hash: storing or fetching any other key dies. This
# is what Hash::Util's lock_keys does, done with the core call it wraps so
# that the start does not load that module for two calls.
sub _lock_keys {
    my ($hash) = @_;
    Internals::SvREADONLY(%$hash, 1);
}

sub mw { $_[0]{w}{mw} }

# The window parts that are objects of their own, holding their widgets.
sub intensity_button { $_[0]{intensity} }
sub back_button { $_[0]{back} }
sub entry_scale { $_[0]{scale} }
# The search panel beside the entries (a Noctilog::UI::ResultsList).
sub search_panel { $_[0]{search_panel} }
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

# What happens in the window that other parts may follow. The part that
# makes it happen announces it; a part that follows it asks to be told
# once, as it is built. So neither calls the other.
my %EVENTS = (
    entries_written => 'the edits of the entry shown were written into the diary',
    diary_begun     => 'a new, empty diary is in the window',
    diary_opened    => 'a diary read from a file is in the window and shown',
);

# Runs $code whenever $event is announced, after those asked before it.
sub follow {
    my ($app, $event, $code) = @_;
    die "no such event: $event\n" unless $EVENTS{$event};
    push @{ $app->{listeners}{$event} }, $code;
}

sub announce {
    my ($app, $event) = @_;
    die "no such event: $event\n" unless $EVENTS{$event};
    $_->() for @{ $app->{listeners}{$event} || [] };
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
