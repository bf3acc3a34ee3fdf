package Noctilog::UI::RichText;
# Styled text and pictures in the text areas: filling an area from tagged
# text, the pictures' stored data for the writer, inline pictures and
# picture buttons, and the style commands.
use strict;
use warnings;
use Tk;
use Tk::JPEG;
use Tk::PNG;
use Noctilog::Dates qw(parse_date_key);
use Noctilog::UI::Dialogs ();

# The object Noctilog::TaggedText::post_encoded fills an area through.
sub sink {
    my ($app, $area) = @_;
    return Noctilog::UI::RichText::Sink->new($app, $area);
}

# Empties an area, with the pictures and buttons placed in it. The buttons
# go first: deleting their place in the text would destroy them behind our
# back.
sub clear_area {
    my ($app, $area) = @_;
    my $placed = delete $app->{pictures}{$area} || {};
    my @items = values %$placed;
    for my $thing (map { $_->{object} } @items) {
        $thing->destroy if $thing->isa('Tk::Widget') && Tk::Exists($thing);
    }
    $area->delete('1.0', 'end');
    for my $item (@items) {
        my $thing = $item->{object};
        $thing->delete unless $thing->isa('Tk::Widget');
        $item->{thumbnail}->delete if $item->{thumbnail};
    }
}

sub _discard_pictures {
    my ($app) = @_;
    $app->clear_area($_) for $app->text_areas;
}

# The writer's picture data for a dumped "image" or "window" item: the
# picture's text exactly as it was stored or first encoded. Drawing a
# picture never re-encodes it, so it keeps its bytes across any number of
# opens and saves.
sub picture_data {
    my ($app, $area, $key, $value) = @_;
    my $placed = $app->{pictures}{$area} || {};
    my $item = $placed->{"$value"} or return '';
    return $item->{data};
}

# The screen pixels in 60 mm: taller pictures become buttons.
sub picture_threshold {
    my ($app, $area) = @_;
    return $area->pixels('60m');
}

# Places a picture (its base64 text) in an area. Data the toolkit cannot
# show is kept as it is, behind a marker, so that saving does not drop it.
sub post_image_to_text {
    my ($app, $position, $area, $data) = @_;
    my $photo = eval { $area->Photo(-data => $data) };
    unless ($photo && $photo->height > 0) {
        print "bad image. data=$data\n";
        return $app->_post_unshown_picture($position, $area, $data);
    }
    my $threshold = $app->picture_threshold($area);
    return $app->post_button_to_text($position, $area, $data, $photo, $threshold)
        if $photo->height > $threshold;
    my $name = $area->imageCreate($position, -image => $photo, -padx => 10, -pady => 10,
        -align => 'center');
    # The text widget's dump names the picture by its object.
    $app->{pictures}{$area}{"$photo"} = { object => $photo, data => $data };
    return $name;
}

sub _post_unshown_picture {
    my ($app, $position, $area, $data) = @_;
    my $marker = $area->Label(-text => '[a picture that cannot be shown]', -relief => 'groove');
    $area->windowCreate($position, -window => $marker);
    $app->{pictures}{$area}{"$marker"} = { object => $marker, data => $data };
    return $marker;
}

sub post_button_to_text {
    my ($app, $position, $area, $data, $photo, $threshold) = @_;
    my $factor = int($photo->height / $threshold + 0.5);
    $factor = 1 if $factor < 1;
    my $thumb = $area->Photo;
    $thumb->copy($photo, -subsample => $factor, $factor);
    $photo->delete;
    my $button = $area->Button(-image => $thumb, -relief => 'raised', -borderwidth => 5,
        -command => sub { $app->show_full_picture($area, $data) });
    $area->windowCreate($position, -window => $button);
    # The thumbnail is deleted by clear_area once the button is gone: deleting
    # an image while its widget is being destroyed corrupts Perl/Tk's memory.
    $app->{pictures}{$area}{"$button"} = { object => $button, data => $data,
        factor => $factor, thumbnail => $thumb };
    return $button;
}

sub show_full_picture {
    my ($app, $area, $data) = @_;
    my $top = $area->Toplevel;
    my $full = $top->Photo(-data => $data);
    $top->Label(-image => $full)->pack;
    $top->Button(-text => 'Close', -command => sub { $top->destroy })->pack(-pady => 4);
    Noctilog::UI::Dialogs::closes_with_escape($top);
    # Deleted once the window is gone (see clear_area).
    my $mw = $app->mw;
    $top->OnDestroy(sub { $mw->afterIdle(sub { $full->delete }) });
    return $top;
}

sub style_text {
    my ($app, $area, $style) = @_;
    $area //= $app->active_text;
    return unless $area && $app->has_database;
    my @selection = $area->tagRanges('sel');
    return unless @selection;
    my ($first, $last) = ($area->index('sel.first'), $area->index('sel.last'));
    my @stretch = $area->tagNextrange($style, $first, $last);
    if ($style eq 'active_date') {
        my $key = parse_date_key($area->get($first, $last));
        unless (defined $key) {
            $app->communicate('Not a valid date', ['OK', 'Cancel']);
            return;
        }
        unless ($app->diary->has_entry($key)) {
            $app->communicate('No entry at that date', ['OK', 'Cancel']);
            return;
        }
    }
    $area->tagAdd($style, $first, $last);
    $area->tagRemove($style, @stretch) if @stretch;
    $app->mark_changed;
}

package Noctilog::UI::RichText::Sink;

sub new { my ($class, $app, $area) = @_; bless { app => $app, area => $area }, $class }

sub insert_text {
    my ($self, $text, @tags) = @_;
    $self->{area}->insert('end', $text, [@tags]);
}

sub insert_image {
    my ($self, $data) = @_;
    $self->{app}->post_image_to_text('end', $self->{area}, $data);
}

1;
