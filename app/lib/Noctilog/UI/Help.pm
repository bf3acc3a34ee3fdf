package Noctilog::UI::Help;
# The three help windows: fixed text in a read-only area.
use strict;
use warnings;
use Tk;
use Tk::ROText;
use Noctilog::UI::Dialogs ();
use Noctilog::Intensity qw(DEFAULT_INTENSITY);

my $OVERVIEW = <<'TEXT';
This software allows the user to create a diary of dreams and store it securely. It opens two windows:

An upper window for the text of a dream.

A lower window for interpretations or comments.

Each window can contain styled (unicode) text and images.

The lower window can also contain specialized styles of text (Active Quotes and Active Dates) that cause automatic searches on the dream text in the upper window.

The first time you run it, it initializes a new database.
TEXT

my $SEARCH = <<'TEXT';
1. The Active-Quote style (Edit menu, Alt-B) turns text of the interpretation into a hyperlink: clicking it with the third mouse button searches the database for that phrase.

2. The Active-Date style is similar, but it searches for a date: clicking it with the third mouse button shows the entry of that date.

3. The database can be searched on a set of words or on an exact phrase (Search menu). After a search, the Undo Search choice returns the database to the state before the search.
TEXT

my $IMAGES = <<'TEXT';
Under the Images menu:

"Add image from file" inserts a picture from a file in any format Imagemagick recognizes.

"Paste image from web" downloads a picture from the address typed into the dialog.

Note: many web sites refuse such direct access to their pictures, treating the diary as a foreign web browser, so that pasting from the web has no effect. The remedy is to save the picture to a file with your web browser and use "Add image from file".
TEXT

sub _help_window {
    my ($app, $title, $text) = @_;
    my $o = $app->options;
    my $top = $app->mw->Toplevel(-title => $title);
    my $area = $top->Scrolled('ROText', -scrollbars => 'w', -wrap => 'word',
        -foreground => $o->{dreamfg}[DEFAULT_INTENSITY], -background => $o->{dreambg}[DEFAULT_INTENSITY],
        -font => $o->{'main-font'}, -height => 20, -spacing3 => '2m')
        ->pack(-fill => 'both', -expand => 1);
    $area->insert('end', $text);
    $top->Button(-text => 'Close', -command => sub { $top->destroy })->pack(-pady => 4);
    Noctilog::UI::Dialogs::closes_with_escape($top);
    return $top;
}

sub help_overview     { $_[0]->_help_window('Overview', $OVERVIEW) }
sub help_search       { $_[0]->_help_window('Search Methods', $SEARCH) }
sub help_insert_image { $_[0]->_help_window('Inserting images', $IMAGES) }

1;
