package WindowTest;
# Test support for the diary window: a private Xvfb, a temporary HOME, the
# real application object, and a dialog answerer that plays the user
# inside the real modal dialogs (it fills their entries and presses their
# buttons while the command under test waits for them).
use strict;
use warnings;
use Exporter 'import';
use File::Temp qw(tempdir);
use FindBin ();
use POSIX ();
use Test::More ();

our @EXPORT = qw(start_xvfb new_app answer dialogs_seen run_ok ends_program
    type_into pump tmp_home new_diary_with $ROOT);

our $ROOT = "$FindBin::RealBin/../..";
my ($xvfb_pid, $wm_pid);

# Starts Xvfb on a free display and points DISPLAY at it.
sub start_xvfb {
    # A display of the caller's (tests/windows/daily.t: wine's session
    # serves the clipboard on the display it started on).
    if ($ENV{WINDOW_TEST_DISPLAY}) {
        $ENV{DISPLAY} = $ENV{WINDOW_TEST_DISPLAY};
        $SIG{ALRM} = sub { Test::More::diag('timed out'); CORE::exit(1) };
        alarm($ENV{WINDOW_TEST_ALARM} || 180);
        return $ENV{DISPLAY};
    }
    pipe(my $read, my $write) or die "pipe: $!";
    my $pid = fork // die "fork: $!";
    if ($pid == 0) {
        close $read;
        POSIX::dup2(fileno($write), 3) or POSIX::_exit(127);
        open STDOUT, '>', '/dev/null';
        open STDERR, '>', '/dev/null';
        # setpriv ends the server with this process, even after a crash.
        my @guard = -x '/usr/bin/setpriv' ? ('/usr/bin/setpriv', '--pdeathsig', 'TERM') : ();
        exec(@guard, 'Xvfb', '-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp', '-noreset')
            or POSIX::_exit(127);
    }
    close $write;
    my $display = <$read>;
    die "Xvfb did not start\n" unless defined $display && $display =~ /^(\d+)/;
    $xvfb_pid = $pid;
    $ENV{DISPLAY} = ":$1";
    # A dialog nobody answers would wait for ever: end the test instead,
    # through exit so that the END blocks stop Xvfb and helpers.
    $SIG{ALRM} = sub { Test::More::diag('timed out'); CORE::exit(1) };
    alarm($ENV{WINDOW_TEST_ALARM} || 180);
    start_window_manager() if $ENV{WINDOW_TEST_WM};
    return $ENV{DISPLAY};
}

# WINDOW_TEST_WM=openbox runs the display under that window manager: it
# frames, places and focuses the windows, as on a desktop. Returns once the
# manager has announced itself on the screen.
sub start_window_manager {
    my $wm = $ENV{WINDOW_TEST_WM};
    die "WINDOW_TEST_WM: only openbox is known\n" unless $wm eq 'openbox';
    my $pid = fork // die "fork: $!";
    if ($pid == 0) {
        open STDOUT, '>', '/dev/null';
        open STDERR, '>', '/dev/null';
        exec('openbox', '--sm-disable') or POSIX::_exit(127);
    }
    $wm_pid = $pid;
    for (1 .. 100) {
        return if `xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null` =~ /window id/;
        select undef, undef, undef, 0.1;
    }
    die "the window manager $wm did not start\n";
}

END {
    for my $pid (grep { $_ } $wm_pid, $xvfb_pid) {
        kill 'TERM', $pid;
        waitpid $pid, 0;
    }
}

sub tmp_home {
    my $home = tempdir(CLEANUP => 1);
    $ENV{HOME} = $home;
    return $home;
}

# The application, built as diary.pl builds it; ending the program becomes
# an exception the test can see.
sub new_app {
    require Noctilog::UI::App;
    my $app = Noctilog::UI::App->new(on_exit => sub { die "NOCTILOG EXIT $_[0]\n" });
    pump($app);
    $app->{w}{mw}->geometry('+0+0');
    pump($app);
    return $app;
}

sub pump {
    my ($app) = @_;
    $app->mw->update for 1 .. 2;
}

# --- the dialog answerer ---------------------------------------------------
# answer($app, { title => qr//, text => qr//, fill => [..], button => 'OK' }, ...)
# queues answers; each one waits for a shown dialog whose title (or any
# label in it) matches, types the values into its entries in order, and
# presses the button. Every dialog answered is logged for dialogs_seen.
my @queue;
my @seen;
my %answering;    # app => its dialogs are being answered

sub answer {
    my ($app, @steps) = @_;
    push @queue, @steps;
    _poll($app) unless $answering{$app}++;
}

sub dialogs_seen { my @s = @seen; @seen = (); return @s }

sub _poll {
    my ($app) = @_;
    my $mw = $app->mw;
    if (@queue) {
        my $grab = $mw->grabCurrent;
        # A dialog that takes no grab (the colour chooser): the newest
        # window shown.
        ($grab) = reverse grep { $_->isa('Tk::Toplevel') && $_->ismapped } $mw->children
            unless $grab;
        if ($grab && $grab->toplevel ne $mw && $grab->toplevel->ismapped) {
            my $top = $grab->toplevel;
            my $step = $queue[0];
            my $title = $top->title // '';
            my $labels = join "\n", map { $_->cget('-text') // '' } _descendants($top, 'Tk::Label');
            my $matches = (!$step->{title} || $title =~ $step->{title})
                && (!$step->{text} || $labels =~ $step->{text} || $title =~ $step->{text});
            my @entries = grep { $_->ismapped } _descendants($top, 'Tk::Entry');
            my @fill = @{ $step->{fill} || [] };
            if ($matches && @entries >= @fill) {
                shift @queue;
                push @seen, { title => $title, text => $labels };
                $step->{before}->($top) if $step->{before};
                for my $i (0 .. $#fill) {
                    next unless defined $fill[$i];
                    my $e = $entries[$i] or die "dialog '$title' has no entry $i\n";
                    $e->delete(0, 'end');
                    $e->insert(0, $fill[$i]);
                }
                $step->{after_fill}->($top, @entries) if $step->{after_fill};
                my $want = $step->{button};
                my ($button) = grep {
                    my $text = $_->cget('-text') // '';
                    ref $want ? $text =~ $want : $text eq $want;
                } _descendants($top, 'Tk::Button');
                die "dialog '$title' has no button '$step->{button}'\n" unless $button;
                # Keys in after_fill may have answered the dialog already.
                $mw->after(10, sub { $button->invoke if Tk::Exists($button) });
            } else {
                Test::More::diag("unexpected dialog '$title': $labels") if $step->{strict};
            }
        }
    }
    $mw->after(30, sub { _poll($app) }) if Tk::Exists($mw);
}

sub _descendants {
    my ($w, $class) = @_;
    my @found;
    for my $child ($w->children) {
        push @found, $child if $child->isa($class);
        push @found, _descendants($child, $class);
    }
    return @found;
}

# Runs a command that must return with every queued answer used.
sub run_ok {
    my ($app, $name, $code) = @_;
    my @result = eval { $code->() };
    my $error = $@;
    Test::More::is($error, '', "$name: no error");
    Test::More::is(scalar @queue, 0, "$name: every dialog answered")
        or do { Test::More::diag("left: " . join ', ', map { $_->{title} // $_->{text} } @queue); @queue = () };
    pump($app);
    return wantarray ? @result : $result[0];
}

# A new diary (passphrase "pw") holding date => dream text, each typed into
# the dream area as a user would; the entries are written back.
sub new_diary_with {
    my ($app, %texts) = @_;
    answer($app, { title => qr/^Enter passphrase$/, fill => ['pw', 'pw'], button => 'OK' });
    run_ok($app, 'new database', sub { $app->new_database });
    my ($dream) = $app->text_areas;
    for my $date (sort keys %texts) {
        $app->access_dream($date);
        $dream->insert('end', $texts{$date});
        $app->mark_changed;
    }
    $app->post_pending_changes;
}

# Runs a command that must end the program.
sub ends_program {
    my ($app, $name, $code) = @_;
    eval { $code->() };
    Test::More::like($@, qr/^NOCTILOG EXIT 0/, "$name: the program ends");
    @queue = ();
}

# Real key events into a text area (the widget's own bindings and ours run).
sub type_into {
    my ($app, $area, @keys) = @_;
    $area->focusForce;
    pump($app);
    for my $key (@keys) {
        my ($state, $sym) = $key =~ /^(?:(Control|Shift|Alt)-)?(.+)\z/;
        my %mask = (Shift => 1, Control => 4, Alt => 8);
        my $char = length($sym) == 1 ? $sym : $sym eq 'space' ? ' ' : '';
        $area->eventGenerate('<KeyPress>', -keysym => $sym,
            ($state ? (-state => $mask{$state}) : ()), -when => 'now');
        pump($app);
    }
}

1;
