package ReadyExit;
# Loaded with -M in front of app/script/diary.pl: instead of entering the
# event loop the program waits until its window is shown and idle, then
# (with BENCH_OPEN set) opens that database through the window's own Open
# command, answering the passphrase dialog with BENCH_PASS, and waits until
# the first entry is shown; then it ends. With BENCH_OFFERED set it ends as
# soon as the diary of last time is offered. Nothing else of the program
# changes.
use strict;
use warnings;
use Tk ();
use File::Basename qw(dirname);
use File::Spec;
use POSIX ();
my $here;
BEGIN { $here = dirname(File::Spec->rel2abs(__FILE__)) }
use lib "$here/../../app/lib", "$here/../../tests/app-window/lib";
use Noctilog::UI::App ();

my $app;
{
    no warnings 'redefine';
    my $new = \&Noctilog::UI::App::new;
    *Noctilog::UI::App::new = sub {
        $app = $new->(@_);
        return $app;
    };
    # BENCH_OFFERED: the start ends once the diary of last time is offered,
    # its passphrase dialog on screen. Caught where the dialog is shown
    # rather than by the tests' dialog answerer, whose polling and
    # Test::More would be timed with the program.
    if ($ENV{BENCH_OFFERED}) {
        require Tk::DialogBox;
        my $show = \&Tk::DialogBox::Show;
        *Tk::DialogBox::Show = sub {
            my ($dialog) = @_;
            return $show->(@_) unless ($dialog->title // '') =~ /pass-phrase/;
            $dialog->Popup;
            $dialog->update until $dialog->ismapped;
            $dialog->update;
            POSIX::_exit(0);
        };
    }
    *Tk::MainLoop = \&ready;
}

sub ready {
    my $mw = $app->mw;
    # The program may have shown the window already (to offer the last diary).
    $mw->waitVisibility unless $mw->viewable;
    $mw->update;
    if (my $file = $ENV{BENCH_OPEN}) {
        require WindowTest;
        WindowTest::answer($app, { title => qr/pass-phrase/, fill => [$ENV{BENCH_PASS} // ''],
            button => 'OK' });
        $app->open_database($file);
        $mw->update;
        die "no entry shown\n" unless $app->{entered_date};
    }
    CORE::exit(0);
}

1;
