package Noctilog::UI::Menus;
# The menu bar, the intensity menu and the window-wide keys.
use strict;
use warnings;
use Tk;
use Noctilog::Dates qw(todays_date);
use Noctilog::UI::FileNames qw(display_name);

sub setup_menus {
    my ($app) = @_;
    my $w = $app->{w};
    my $mw = $app->mw;
    my $o = $app->options;

    my $intensity_menu = $w->{dream_intensity}->Menu(-tearoff => 0);
    my @descriptions = $app->descriptions;
    for my $j (1 .. $#descriptions) {
        $intensity_menu->command(-label => $descriptions[$j],
            -background => $o->{dreamfg}[$j], -foreground => $o->{dreambg}[$j],
            -command => sub { $app->choose_intensity($j) });
    }
    $w->{dream_intensity}->configure(-menu => $intensity_menu);

    my $bar = $w->{menubar} = $mw->Frame(-relief => 'ridge', -borderwidth => 2);
    my @menus = (
        File => [
            ['New Database', undef, sub { $app->new_database }],
            ['Open Database', undef, sub { $app->open_database('') }],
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
    while (my ($title, $items) = splice @menus, 0, 2) {
        my $button = $bar->Menubutton(-text => $title, -tearoff => 0);
        for my $item (@$items) {
            if (!ref $item) { $button->separator; next }
            my ($label, $accel, $command) = @$item;
            $button->command(-label => $label, -command => $command,
                defined $accel ? (-accelerator => $accel) : ());
        }
        $button->pack(-side => 'left');
        push @{ $w->{menu_buttons} }, $button;
        $w->{menus}{$title} = $button->cget('-menu');
    }

    for my $key (qw(s q n g w f l)) {
        $mw->bind("<Control-$key>" => sub { $app->window_key($key) });
    }
}

# The keys that work anywhere in the main window.
sub window_key {
    my ($app, $key) = @_;
    my %action = (
        s => sub { $app->save_button },
        q => sub { $app->quit_button },
        n => sub { $app->new_dream },
        g => sub { $app->get_date_goto_dream },
        w => sub { $app->rescan_button },
        f => sub { $app->search_exact_phrase_button },
        l => sub { $app->years_at_a_glance },
    );
    $action{$key}->();
}

# New Dream: the entry of the day it is now, not of the day the window
# was opened.
sub new_dream {
    my ($app) = @_;
    $app->access_dream_key(todays_date());
}

# Undo, Cut, Copy and Paste from the Edit menu: the active text area gets the
# key, so that its own handling runs (and, as a key press, marks the entry
# changed).
sub edit_key {
    my ($app, $letter) = @_;
    my $area = $app->active_text or return;
    $area->focus;
    $area->eventGenerate('<KeyPress>', -keysym => lc $letter, -state => 4, -when => 'tail');
}

1;
