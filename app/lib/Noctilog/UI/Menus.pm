package Noctilog::UI::Menus;
# The menu bar, the intensity menu and the window-wide keys. Every command
# has a key: the menus open with Alt and their underlined letter (or F10,
# then the arrows), and each item has its underlined letter too.
use strict;
use warnings;
use Tk;
use Noctilog::Dates qw(todays_date);
use Noctilog::UI::FileNames qw(display_name);
use Noctilog::UI::MenuLetters qw(underline_positions);

# Control and a letter, anywhere in the main window (the text areas' own
# meaning of the same key gives way).
my %WINDOW_KEYS = (
    s => sub { $_[0]->save_button },
    q => sub { $_[0]->quit_button },
    n => sub { $_[0]->new_dream },
    o => sub { $_[0]->open_database('') },
    g => sub { $_[0]->get_date_goto_dream },
    w => sub { $_[0]->rescan_button },
    f => sub { $_[0]->search_exact_phrase_button },
    l => sub { $_[0]->years_at_a_glance },
);

sub window_key_letters { sort keys %WINDOW_KEYS }

sub setup_menus {
    my ($app) = @_;
    my $w = $app->{w};
    my $mw = $app->mw;
    my $o = $app->options;

    my $bar = $w->{menubar} = $mw->Frame(-relief => 'ridge', -borderwidth => 2);
    my @menus = (
        File => [
            ['New Database', undef, sub { $app->new_database }],
            ['Open Database', 'Ctrl-O', sub { $app->open_database('') }],
            (map { my $f = $_; ['Open ' . display_name($f), undef, sub { $app->open_database($f) }] }
                @{ $o->{'file-history'} || [] }),
            ['Save', 'Ctrl-S', sub { $app->save_button }],
            ['Export', undef, sub { $app->export_diary }],
            ['Quit', 'Ctrl-Q', sub { $app->quit_button }],
        ],
        Edit => [
            ['Undo', 'Ctrl-Z', sub { $app->edit_key('Z') }],
            ['Cut', 'Ctrl-X', sub { $app->edit_key('X') }],
            ['Copy', 'Ctrl-C', sub { $app->edit_key('C') }],
            ['Paste', 'Ctrl-V', sub { $app->edit_key('V') }],
            '-',
            ['New Dream', 'Ctrl-N', sub { $app->new_dream }],
            '-',
            ($^O =~ /Win/ ? () : (['Check Spelling', undef, sub { $app->call_spelling }], '-')),
            ['Italics', 'Ctrl-I', sub { $app->style_text(undef, 'ital') }],
            ['Underline', 'Ctrl-U', sub { $app->style_text(undef, 'underline') }],
            ['Bold', 'Ctrl-B', sub { $app->style_text(undef, 'bold') }],
            '-',
            ['Bold (Active Quote)', 'Alt-B', sub { $app->style_text(undef, 'quotecolor') }],
            ['Active Date', undef, sub { $app->style_text(undef, 'active_date') }],
            '-',
            # Added here: the items above keep their places, Delete stays last.
            ['Intensity', undef, 'intensity'],
            ['Insert Tab', 'Ctrl-Tab', sub { $app->edit_key('Tab') }],
            '-',
            ['Delete current entry', undef, sub { $app->delete_dream }],
        ],
        Search => [
            ['Go to date', 'Ctrl-G', sub { $app->get_date_goto_dream }],
            ['Search on set of words', 'Ctrl-W', sub { $app->rescan_button }],
            ['Search on exact phrase', 'Ctrl-F', sub { $app->search_exact_phrase_button }],
            '-',
            ['Years at a glance', 'Ctrl-L', sub { $app->years_at_a_glance }],
        ],
        Images => [
            ['Add image from file', undef, sub { $app->add_image_from_file }],
            ['Paste image from web', undef, sub { $app->add_image_from_web }],
        ],
        Config => [
            ['Reset all options', undef, sub { $app->reset_all }],
            ['Change Passphrase', undef, sub { $app->change_passphrase }],
            '-',
            ['Default color scheme', undef, sub { $app->default_color_scheme }],
            ['Change color scheme', undef, sub { $app->color_scheme }],
        ],
        Help => [
            ['About', undef, sub { $app->communicate('Noctilog') }],
            ['Overview', undef, sub { $app->help_overview }],
            ['Search Methods', undef, sub { $app->help_search }],
            ['Inserting images', undef, sub { $app->help_insert_image }],
        ],
    );
    my @titles = @menus[grep { $_ % 2 == 0 } 0 .. $#menus];
    my @title_letters = underline_positions(@titles);
    while (my ($title, $items) = splice @menus, 0, 2) {
        my $button = $bar->Menubutton(-text => $title, -tearoff => 0,
            -underline => shift @title_letters);
        my @commands = grep { ref } @$items;
        my @letters = underline_positions(map { $_->[0] } @commands);
        for my $item (@$items) {
            if (!ref $item) { $button->separator; next }
            my ($label, $accel, $command) = @$item;
            my @keys = (-label => $label, -underline => shift @letters,
                defined $accel ? (-accelerator => $accel) : ());
            if ($command eq 'intensity') {
                my $menu = $app->intensity_button->fill_menu($button->cget('-menu')->Menu(-tearoff => 0));
                $button->cascade(@keys, -menu => $menu);
            } else {
                $button->command(@keys, -command => $command);
            }
        }
        $button->pack(-side => 'left');
        push @{ $w->{menu_buttons} }, $button;
        $w->{menus}{$title} = $button->cget('-menu');
    }

    for my $key ($app->window_key_letters) {
        $mw->bind("<Control-$key>" => sub { $app->window_key($key) });
    }
}

# The keys that work anywhere in the main window.
sub window_key {
    my ($app, $key) = @_;
    $WINDOW_KEYS{$key}->($app);
}

# New Dream: the entry of the day it is now, not of the day the window
# was opened.
sub new_dream {
    my ($app) = @_;
    $app->access_dream_key(todays_date());
}

# Undo, Cut, Copy, Paste and Insert Tab from the Edit menu: the active text
# area gets the key (Control and $key), so that its own handling runs (and,
# as a key press, marks the entry changed).
sub edit_key {
    my ($app, $key) = @_;
    my $area = $app->active_text or return;
    $area->focus;
    $area->eventGenerate('<KeyPress>', -keysym => length $key == 1 ? lc $key : $key,
        -state => 4, -when => 'tail');
}

1;
