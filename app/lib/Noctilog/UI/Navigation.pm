package Noctilog::UI::Navigation;
# Showing one entry at a time: write back the shown entry's edits, then
# show the entry at the top navigation frame's place.
use strict;
use warnings;
use Tk;
use Noctilog::Intensity qw(intensity_or_default);
use Noctilog::Dates qw(parse_date_key format_date_field todays_date);

# The scale walks through the top frame's list.
sub bind_scale_to_top {
    my ($app) = @_;
    my $f = $app->diary->top_frame or return;
    $app->entry_scale->show(scalar @{ $f->{range} }, $f->{place});
}

# The user moved the scale to $value: it becomes the place.
sub scale_moved {
    my ($app, $value) = @_;
    my $diary = $app->diary;
    return unless $diary->is_open;
    my $f = $diary->top_frame or return;
    return unless defined $value && $value =~ /^\d+\z/ && $value <= $#{ $f->{range} };
    $f->{place} = $value;
    my $date = $diary->current_date;
    return if defined $date && $date eq $diary->shown_date;
    $app->post_pending_changes;
}

# The edits of the entry shown go into the diary; the areas stay as they
# are (their cursor, their undo history). Returns true when there were any.
sub commit_shown_entry {
    my ($app) = @_;
    my $diary = $app->diary;
    return 0 unless $diary->is_open && $diary->has_edits;
    my $shown = $diary->shown_date;
    $app->write_back($shown) if $diary->has_entry($shown);
    $diary->edits_written;
    $app->announce('entries_written');
    return 1;
}

# Writes back the entry shown, then shows the entry at the top frame's place.
sub post_pending_changes {
    my ($app) = @_;
    my $diary = $app->diary;
    return unless $diary->is_open;
    $app->commit_shown_entry;
    $app->bind_scale_to_top;
    my $date = $diary->current_date;
    unless (defined $date) {
        $app->entry_text->clear;
        # Nothing left to show (the only entry was deleted).
        $diary->show_date('');
        $app->{entered_date} = '';
        $app->intensity_button->show_none;
        return;
    }
    $diary->show_date($date);
    my $entry = $diary->entry($date);
    my $i = intensity_or_default($entry->[2]);
    $app->{dream_numeric} = $i;
    $app->entry_text->show_entry($entry);
    my $shown = format_date_field($date);
    die "Date error! Date=" . ($shown // $date) . "|\n" unless defined $shown;
    $app->{entered_date} = $shown;
    $app->intensity_button->show($i);
}

# The areas' content and the intensity shown into the entry of $date.
sub write_back {
    my ($app, $date) = @_;
    $app->entry_text->write_into($app->diary, $date);
    $app->diary->update_intensity($date, $app->{dream_numeric});
}

# The entry shown as it would be written back now, or undef when none is
# shown; the tables and the word index are left alone.
sub shown_entry_now {
    my ($app) = @_;
    return undef unless $app->diary->is_open && length($app->diary->shown_date);
    return [$app->entry_text->stored_forms, $app->{dream_numeric}];
}

sub access_dream {
    my ($app, $date) = @_;
    return unless $app->diary->is_open;
    my $left = $app->diary->go_to($date);
    $app->back_button->reset if $left;
    $app->post_pending_changes;
}

sub access_dream_key {
    my ($app, $date) = @_;
    return unless $app->diary->is_open;
    $app->diary->leave_searches;
    $app->back_button->reset;
    $app->access_dream($date);
}

sub get_date_goto_dream {
    my ($app) = @_;
    return unless $app->diary->is_open;
    $app->post_pending_changes;
    my $message = 'Enter the date you want to access:';
    my $typed = '';
    while (1) {
        my $answer = $app->ask_text(title => 'Enter Date', message => $message,
            textref => \$typed, width => 40);
        return if !defined $answer || $answer ne 'OK';
        my $key = parse_date_key($typed);
        return $app->access_dream($key) if defined $key;
        $message = 'Your entry was invalid, please re-enter:';
    }
}

sub delete_dream {
    my ($app) = @_;
    my $diary = $app->diary;
    return unless $diary->is_open && defined $diary->current_date;
    my $answer = $app->communicate('Want to delete this entry?', ['OK', 'Cancel']);
    return if !defined $answer || $answer ne 'OK';
    $diary->delete_current_entry;
    $app->back_button->reset unless $diary->in_search;
    $app->post_pending_changes;
    $app->changed_mark_settled;
}

# The date field's parse command: the text shown -> (year, month, day).
sub parse_calendar {
    my ($app, $text) = @_;
    return todays_date() =~ /^(\d{4})(\d\d)(\d\d)\z/ ? ($1, $2 + 0, $3 + 0) : ()
        unless $app->diary->is_open;
    my $key = parse_date_key($text);
    unless (defined $key) {
        my ($y, $m, $d) = ($text // '') =~ /(\d{4})\D*(\d\d?)\D*(\d\d?)/;
        die sprintf("Bad %s,%s,%s\n", $y // '', $m // '', $d // '');
    }
    $app->access_dream($key);
    my ($y, $m, $d) = $key =~ /^(\d{4})(\d\d)(\d\d)\z/;
    return ($y, $m + 0, $d + 0);
}

# The date field's format command: a day picked or a key move.
sub format_calendar {
    my ($app, $y, $m, $d) = @_;
    return undef unless $app->diary->is_open;
    tr/ /0/ for $m, $d;
    my $key = parse_date_key("$m/$d/$y");
    die "Bad $y,$m,$d\n" unless defined $key;
    $app->access_dream($key);
    return $app->{entered_date} = format_date_field($key);
}

1;
