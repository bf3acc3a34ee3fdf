package Noctilog::UI::Recovery;
# The recovery copy as the window keeps it: written a few seconds after
# typing stops (and at least every few minutes while changes stay
# unsaved), offered when its diary is opened again, gone after a save.
# The status line under the text says what was last saved or kept.
use strict;
use warnings;
use POSIX ();
use Noctilog::Recovery qw(write_recovery pending_recovery read_recovery differs_from
                          set_recovery_aside remove_recovery);
use Noctilog::UI::FileNames qw(display_name);

# Milliseconds: the pause in typing after which the copy is written, and
# the longest unsaved changes go without one.
my $IDLE_MS = 3_000;
my $MOST_MS = 180_000;

# Called on every change: the copy follows once the typing pauses.
sub schedule_recovery {
    my ($app) = @_;
    my $file = $app->diary->file_name;
    return unless defined $file && length $file;
    my $mw = $app->mw;
    $app->{recovery_idle}->cancel if $app->{recovery_idle};
    $app->{recovery_idle} = $mw->after($IDLE_MS, sub { $app->write_recovery_now });
    $app->{recovery_most} //= $mw->after($MOST_MS, sub { $app->write_recovery_now });
}

sub _cancel_recovery_timers {
    my ($app) = @_;
    for my $timer (delete @{$app}{qw(recovery_idle recovery_most)}) {
        $timer->cancel if $timer;
    }
}

# Writes the copy of the unsaved diary. Compressing and encrypting a large
# diary takes long enough to stall typing, so a child process writes it
# from its own snapshot of the diary (the fork's copy) and ends with
# POSIX::_exit: none of the toolkit's destructors run in it. Its one-line
# result comes back on a pipe. A failure only shows on the status line: the
# user is typing, and the save will say it if the disk is full.
sub write_recovery_now {
    my ($app) = @_;
    $app->_cancel_recovery_timers;
    my $file = $app->diary->file_name;
    return unless $app->has_database && $app->diary->is_changed && defined $file && length $file;
    # One writer at a time; the changes since it started follow it.
    return $app->{recovery_again} = 1 if $app->{recovery_child};
    $app->commit_shown_entry;
    # Windows has no fork, only threads posing as one, which the toolkit
    # does not survive: there the copy is written in place.
    return $app->_show_recovery(_write_copy($app->diary, $file)) if $^O eq 'MSWin32';
    pipe(my $read, my $write) or return $app->_show_recovery("cannot start its writer: $!");
    my $pid = fork;
    return $app->_show_recovery("cannot start its writer: $!") unless defined $pid;
    if ($pid == 0) {
        close $read;
        my $why = _write_copy($app->diary, $file);
        print {$write} defined $why ? "$why\n" : "ok\n";
        close $write;
        POSIX::_exit(0);
    }
    close $write;
    $app->{recovery_child} = { pid => $pid, fh => $read };
    $app->mw->fileevent($read, 'readable' => sub { $app->_recovery_written });
    return 1;
}

# Writes the copy; undef when done, else why not (one line).
sub _write_copy {
    my ($diary, $file) = @_;
    return undef if eval {
        write_recovery($file, $diary->passphrase, $diary->entries, $diary->word_index);
        1;
    };
    (my $why = $@ // 'unknown error') =~ s/\s+\z//;
    $why =~ s/\n/ /g;
    return $why;
}

# The writer's answer (waiting for it when it has not come yet).
sub _recovery_written {
    my ($app) = @_;
    my $child = delete $app->{recovery_child} or return;
    my $fh = $child->{fh};
    $app->mw->fileevent($fh, 'readable' => '') if Tk::Exists($app->mw);
    my $line = <$fh>;
    close $fh;
    waitpid $child->{pid}, 0;
    chomp(my $result = $line // 'its writer ended without a word');
    $app->_show_recovery($result eq 'ok' ? undef : $result);
    $app->write_recovery_now if delete $app->{recovery_again};
}

sub _show_recovery {
    my ($app, $why) = @_;
    $app->show_status(defined $why ? "No recovery copy: $why" : 'Recovery copy kept at ' . _clock());
    return !defined $why;
}

# After a save, or once the user has let the changes go. A copy being
# written is waited for first, so that none lands after this removal.
sub drop_recovery {
    my ($app, $file) = @_;
    $app->_cancel_recovery_timers;
    delete $app->{recovery_again};
    $app->_recovery_written if $app->{recovery_child};
    remove_recovery($file // $app->diary->file_name);
}

# Just after $file was opened: a recovery copy newer than it and holding
# another diary is offered. Recover loads it as unsaved changes; Keep
# Aside moves it to NAME.recover.old; nothing is removed here.
sub offer_recovery {
    my ($app, $file) = @_;
    my $copy = pending_recovery($file) // return;
    my $diary = $app->diary;
    my ($dreams, $words) = eval { read_recovery($copy, $diary->passphrase) };
    if ($dreams && !differs_from($diary->entries, $diary->word_index, $dreams, $words)) {
        # The diary already holds all of it.
        unlink $copy;
        return;
    }
    my $when = POSIX::strftime('%Y-%m-%d %H:%M', localtime((stat $copy)[9]));
    my $message = $dreams
        ? "Noctilog ended on $when without saving changes to this diary; "
          . "a recovery copy of them was kept in $copy.\n\n"
          . "Recover: show the diary with those changes, unsaved, to look at and save.\n"
          . "Keep Aside: open the diary as last saved; the copy is kept as $copy.old."
        : "A recovery copy of this diary, $copy, cannot be read with this passphrase.\n\n"
          . "Keep Aside: it is kept as $copy.old and the diary opens as last saved.";
    my $answer = $app->communicate(display_name($message),
        $dreams ? ['Recover', 'Keep Aside', 'Cancel'] : ['Keep Aside', 'Cancel']);
    # Cancel or Escape: the copy stays where it is, offered at the next open.
    return if !defined $answer || $answer eq 'Cancel';
    if ($answer eq 'Keep Aside') {
        my $aside = eval { set_recovery_aside($copy) };
        return $app->show_error($@) unless defined $aside;
        $app->show_status('Recovery copy kept as ' . display_name($aside));
        return;
    }
    # The file still holds the diary as opened: the changes are measured from it.
    $diary->install($dreams, $words, $file, $diary->passphrase, unsaved => 1);
    $app->show_status('Recovered unsaved changes');
}

sub show_status {
    my ($app, $text) = @_;
    $app->{status_text} = $text;
}

sub _clock { POSIX::strftime('%H:%M', localtime) }

sub show_saved_status { $_[0]->show_status('Saved ' . _clock()) }

1;
