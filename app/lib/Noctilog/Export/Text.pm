package Noctilog::Export::Text;
# The diary as plain text: each entry under its date and intensity, the
# words as written, a note where a picture stood.
use strict;
use warnings;
use Noctilog::Glance qw(date_label);

sub _picture_note {
    my ($run) = @_;
    return sprintf "\n[picture, %.1f KB]\n", length($run->{image}) * 3 / 4 / 1024;
}

sub _text {
    my ($runs) = @_;
    my $out = join '', map { exists $_->{image} ? _picture_note($_) : $_->{text} } @$runs;
    $out =~ s/\n{3,}/\n\n/g;
    $out =~ s/^\n+|\s+\z//g;
    return $out;
}

sub render {
    my ($entries) = @_;
    my $text = "Noctilog diary\n\nThis file holds the diary in the clear: anyone who can read it can read every dream in it.\n";
    for my $e (@$entries) {
        my $title = date_label($e->{date}) . " - $e->{intensity_name}";
        $text .= "\n\n$title\n" . ('=' x length $title) . "\n\n" . _text($e->{dream}) . "\n";
        my $interp = _text($e->{interpretation});
        $text .= "\nInterpretation:\n$interp\n" if length $interp;
    }
    return $text;
}

1;
