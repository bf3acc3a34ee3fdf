package Noctilog::UI::EntryText;
# The entry's two text areas, the dream and its interpretation: their
# widgets, the styled text and pictures shown in them, and the area a
# command acts on. An entry comes in through show_entry and goes back to
# the diary through write_into; the window lays the areas out and wires
# their keys to its commands.
use strict;
use warnings;
use Tk;
use Tk::TextUndo;
use Tk::JPEG;
use Tk::PNG;
use Noctilog::TaggedText qw(post_encoded write_tagged);
use Noctilog::Dates qw(parse_date_key);
use Noctilog::UI::Dialogs ();

# Lines of body text are kept near this many characters: a wider area
# grows its margins instead.
my $LINE_CHARS = 75;

# new($dream_parent, $interp_parent, options => $options,
#     on_active_date => sub { $area }, on_active_quote => sub { $area })
# The dream area is made first, so Tab reaches it before the other.
sub new {
    my ($class, $dream_parent, $interp_parent, %args) = @_;
    my $o = $args{options};
    my $self = bless { pictures => {}, active => undef }, $class;
    $self->{dream_frame} = _text_area($dream_parent, $o);
    $self->{interp_frame} = _text_area($interp_parent, $o);
    my ($dream, $interp) = map { $self->{$_}->Subwidget('scrolled') } qw(dream_frame interp_frame);
    @$self{qw(dream interp)} = ($dream, $interp);

    for my $area ($dream, $interp) {
        $area->tagConfigure(ital => -font => $o->{'ital-font'});
        $area->tagConfigure(bold => -font => $o->{'quote-font'});
        $area->tagConfigure(underline => -underline => 1);
    }
    $interp->tagConfigure(quotecolor => -underline => 1, -font => $o->{'quote-font'});
    $interp->tagConfigure(active_date => -underline => 1, -font => $o->{'active-date-font'});
    $interp->tagBind(active_date => '<ButtonPress-3>' => sub { $args{on_active_date}->($interp) });
    $interp->tagBind(quotecolor => '<ButtonPress-3>' => sub { $args{on_active_quote}->($interp) });
    return $self;
}

sub _text_area {
    my ($parent, $o) = @_;
    my $area = $parent->Scrolled('TextUndo', -scrollbars => 'oe', -borderwidth => 0,
        -wrap => 'word', -font => $o->{'main-font'}, -height => 3, -width => 40,
        -spacing1 => 2, -spacing3 => '2m', -padx => 12, -pady => 8, -exportselection => 1);
    my $text = $area->Subwidget('scrolled');
    $text->bind('<Configure>' => sub { keep_line_length($text) });
    return $area;
}

# Margins that keep a line of body text near $LINE_CHARS characters, and
# never under 12 pixels.
sub keep_line_length {
    my ($text) = @_;
    my $font = $text->cget('-font');
    my $line = $text->fontMeasure($font, 'n') * $LINE_CHARS;
    my $inner = $text->width - 2 * ($text->cget('-borderwidth') + $text->cget('-highlightthickness'));
    my $pad = int(($inner - $line) / 2);
    $pad = 12 if $pad < 12;
    $text->configure(-padx => $pad) if $pad != $text->cget('-padx');
}

# The text widgets, and the scrolled frames around them (for the layout).
sub dream        { $_[0]{dream} }
sub interp       { $_[0]{interp} }
sub areas        { @{ $_[0] }{qw(dream interp)} }
sub dream_frame  { $_[0]{dream_frame} }
sub interp_frame { $_[0]{interp_frame} }

# The area a command should act on: the one last clicked, typed in or
# reached with Tab, if any.
sub active { $_[0]{active} }

sub set_active {
    my ($self, $area) = @_;
    $self->{active} = $area;
    return;
}

# Shows $entry ([dream, interpretation, ...] in the stored form) in place
# of what the areas held, with a fresh undo history.
sub show_entry {
    my ($self, $entry) = @_;
    $self->clear;
    for my $i (0, 1) {
        my $area = ($self->areas)[$i];
        post_encoded($entry->[$i], Noctilog::UI::EntryText::Sink->new($self, $area));
        $area->ResetUndo;
    }
    return;
}

# Empties both areas.
sub clear {
    my ($self) = @_;
    $self->clear_area($_) for $self->areas;
    return;
}

# Empties an area, with the pictures and buttons placed in it. The buttons
# go first: deleting their place in the text would destroy them behind our
# back.
sub clear_area {
    my ($self, $area) = @_;
    my $placed = delete $self->{pictures}{$area} || {};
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
    return;
}

# The areas' content into the entry of $date in $diary (a
# Noctilog::OpenDiary); the areas stay as they are (their cursor, their
# undo history).
sub write_into {
    my ($self, $diary, $date) = @_;
    my ($dream, $interp) = $self->areas;
    $diary->update_text($date, [$dream->dump('-all', '1.0', 'end')],
        image_data => sub { $self->picture_data($dream, @_) });
    $diary->update_interp($date, [$interp->dump('-all', '1.0', 'end')],
        image_data => sub { $self->picture_data($interp, @_) });
    return;
}

# The dream and the interpretation as they would be stored now; nothing
# is written anywhere.
sub stored_forms {
    my ($self) = @_;
    return map {
        my $area = $_;
        write_tagged([$area->dump('-all', '1.0', 'end')], image_data => sub { $self->picture_data($area, @_) });
    } $self->areas;
}

# The writer's picture data for a dumped "image" or "window" item: the
# picture's text exactly as it was stored or first encoded. Drawing a
# picture never re-encodes it, so it keeps its bytes across any number of
# opens and saves.
sub picture_data {
    my ($self, $area, $key, $value) = @_;
    my $placed = $self->{pictures}{$area} || {};
    my $item = $placed->{"$value"} or return '';
    return $item->{data};
}

# Places a picture (its base64 text) in an area at $position. Data the
# toolkit cannot show is kept as it is, behind a marker, so that saving
# does not drop it; a picture taller than 60 mm becomes a button that
# shows it whole.
sub post_picture {
    my ($self, $position, $area, $data) = @_;
    my $photo = eval { $area->Photo(-data => $data) };
    unless ($photo && $photo->height > 0) {
        print "bad image. data=$data\n";
        return $self->_post_unshown_picture($position, $area, $data);
    }
    my $threshold = $area->pixels('60m');
    return $self->_post_button($position, $area, $data, $photo, $threshold)
        if $photo->height > $threshold;
    my $name = $area->imageCreate($position, -image => $photo, -padx => 10, -pady => 10,
        -align => 'center');
    # The text widget's dump names the picture by its object.
    $self->{pictures}{$area}{"$photo"} = { object => $photo, data => $data };
    return $name;
}

sub _post_unshown_picture {
    my ($self, $position, $area, $data) = @_;
    my $marker = $area->Label(-text => '[a picture that cannot be shown]', -relief => 'groove');
    $area->windowCreate($position, -window => $marker);
    $self->{pictures}{$area}{"$marker"} = { object => $marker, data => $data };
    return $marker;
}

sub _post_button {
    my ($self, $position, $area, $data, $photo, $threshold) = @_;
    my $factor = int($photo->height / $threshold + 0.5);
    $factor = 1 if $factor < 1;
    my $thumb = $area->Photo;
    $thumb->copy($photo, -subsample => $factor, $factor);
    $photo->delete;
    my $button = $area->Button(-image => $thumb, -relief => 'raised', -borderwidth => 5,
        -command => sub { show_full_picture($area, $data) });
    $area->windowCreate($position, -window => $button);
    # The thumbnail is deleted by clear_area once the button is gone: deleting
    # an image while its widget is being destroyed corrupts Perl/Tk's memory.
    $self->{pictures}{$area}{"$button"} = { object => $button, data => $data,
        factor => $factor, thumbnail => $thumb };
    return $button;
}

# A window of its own with the picture at its full size.
sub show_full_picture {
    my ($area, $data) = @_;
    my $top = $area->Toplevel;
    my $full = $top->Photo(-data => $data);
    $top->Label(-image => $full)->pack;
    $top->Button(-text => 'Close', -command => sub { $top->destroy })->pack(-pady => 4);
    Noctilog::UI::Dialogs::closes_with_escape($top);
    # Deleted once the window is gone (see clear_area).
    my $mw = $area->MainWindow;
    $top->OnDestroy(sub { $mw->afterIdle(sub { $full->delete }) });
    return $top;
}

# Gives the selection of $area the style $style, or takes it away where
# the selection starts inside a stretch that has it. An active date must
# be a date with an entry (has_entry => sub { $date_key }).
# Returns 1 when styled, 0 without a selection, or (0, $why) when refused.
sub apply_style {
    my ($self, $area, $style, %check) = @_;
    return 0 unless $area;
    my @selection = $area->tagRanges('sel');
    return 0 unless @selection;
    my ($first, $last) = ($area->index('sel.first'), $area->index('sel.last'));
    my @stretch = $area->tagNextrange($style, $first, $last);
    if ($style eq 'active_date') {
        my $key = parse_date_key($area->get($first, $last));
        return (0, 'Not a valid date') unless defined $key;
        return (0, 'No entry at that date') unless $check{has_entry}->($key);
    }
    $area->tagAdd($style, $first, $last);
    $area->tagRemove($style, @stretch) if @stretch;
    return 1;
}

# The object Noctilog::TaggedText::post_encoded fills an area through.
package Noctilog::UI::EntryText::Sink;

sub new { my ($class, $text, $area) = @_; bless { text => $text, area => $area }, $class }

sub insert_text {
    my ($self, $text, @tags) = @_;
    $self->{area}->insert('end', $text, [@tags]);
}

sub insert_image {
    my ($self, $data) = @_;
    $self->{text}->post_picture('end', $self->{area}, $data);
}

1;
