package Noctilog::UI::Busy;
# Work the user waits for: the main window shows the busy cursor and, in
# its title, what is being done and how far it has come ("Opening… 40%").
# Both are put back however the work ends.
use strict;
use warnings;
use Tk;
use Time::HiRes ();
use Exporter 'import';

our @EXPORT_OK = qw(while_busy window_title);

# How long work may run before its progress shows in the title.
my $SHOW_AFTER = 0.5;

# while_busy($app, 'Opening', sub { my ($progress) = @_; ... }, %opt) runs
# the work and returns what it returns. The work may call
# $progress->($fraction) between its steps; once it has run half a second
# the title shows the label and the fraction. announce => 1 shows the label
# from the start (work that usually takes long). An error in the work ends
# it and is passed on.
sub while_busy {
    my ($app, $label, $work, %opt) = @_;
    my $list = wantarray;
    my $mw = $app->mw;
    # Work within work keeps the outer cursor and title.
    return $work->(sub {}) if $app->{busy};
    local $app->{busy} = 1;
    my $title = window_title($mw);
    my $started = Time::HiRes::time();
    my $shown = 0;
    my $show = sub {
        my ($text) = @_;
        $shown = 1;
        $mw->title("$text \x{2014} $title");
        $mw->idletasks;
    };
    my $progress = sub {
        my ($fraction) = @_;
        return unless $shown || Time::HiRes::time() - $started >= $SHOW_AFTER;
        $show->(sprintf "%s\x{2026} %d%%", $label, 100 * ($fraction // 0));
    };
    $mw->Busy(-recurse => 1, -cursor => 'watch');
    $show->("$label\x{2026}") if $opt{announce};
    my @result;
    my $ok = eval { @result = $list ? $work->($progress) : scalar $work->($progress); 1 };
    my $error = $@;
    if (Tk::Exists($mw)) {
        $mw->title($title) if $shown;
        $mw->Unbusy;
    }
    die $error unless $ok;
    return $list ? @result : $result[0];
}

# The title as characters: Tk gives it back as UTF-8 bytes.
sub window_title {
    my ($mw) = @_;
    my $title = $mw->title // '';
    utf8::decode($title) unless utf8::is_utf8($title);
    return $title;
}

1;
