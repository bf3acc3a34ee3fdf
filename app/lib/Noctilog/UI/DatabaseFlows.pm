package Noctilog::UI::DatabaseFlows;
# Creating, opening, saving and quitting, with the passphrase dialogs.
use strict;
use warnings;
use Tk;
use POSIX ();
use File::Spec;
use Noctilog::Database qw(normalize_passphrase read_file_version decode_database write_database);
use Noctilog::UI::Busy qw(while_busy);
use Noctilog::UI::FileNames qw(display_name);

# Asks whether to save a changed database first. Returns false when the
# command that asked should stop here.
sub _save_first_if_dirty {
    my ($app) = @_;
    return 1 unless $app->diary->is_changed;
    my $answer = $app->communicate('Do you want to save the current database?',
        ['Yes', 'No', 'Cancel']);
    return 0 if !defined $answer || $answer eq 'Cancel';
    return $app->save_button if $answer eq 'Yes';
    $app->drop_recovery;
    return 1;
}

sub new_database {
    my ($app) = @_;
    return unless $app->_save_first_if_dirty;
    my $holder = $app->diary->passphrase;
    my $pass = $app->new_passphrase(\$holder);
    return unless length $pass;
    $app->entry_text->clear;
    $app->diary->begin($pass);
    $app->announce('diary_begun');
    # No file yet: the first save goes where the chooser says.
    $app->{file_version} = undef;
    $app->show_diary_name;
    $app->post_pending_changes;
}

# The new-passphrase dialog. Returns the new passphrase, or an empty string
# when the user cancelled; $holder keeps the current one and receives the
# new one.
sub new_passphrase {
    my ($app, $holder) = @_;
    my $o = $app->options;
    my $message = 'Enter a new pass-phrase:';
    my ($first, $second) = ('', '');
    while (1) {
        my $answer = $app->ask(
            title => 'Enter passphrase',
            fill  => sub {
                my ($d) = @_;
                my @label = (-background => $o->{bgcolor}, -foreground => $o->{fgcolor}, -width => 60);
                my @entry = (-background => $o->{quesbg}, -foreground => $o->{quesfg},
                    -width => 60, -show => '*');
                $d->add('Label', -text => $message, @label)->pack(-pady => 3);
                my $e1 = $d->add('Entry', -textvariable => \$first, @entry)->pack(-pady => 3);
                $d->add('Label', -text => 'Enter passphrase a second time', @label)->pack(-pady => 3);
                $d->add('Entry', -textvariable => \$second, @entry)->pack(-pady => 3);
                return $e1;
            },
        );
        # The window stays as it was; File > Open or New is still there.
        return '' if !defined $answer || $answer ne 'OK';
        my ($a, $b) = (normalize_passphrase($first), normalize_passphrase($second));
        if ($a eq $b) {
            $$holder = $a;
            return $a;
        }
        $message = 'Your entries did not match. Please re-enter';
    }
}

# Config menu: only the passphrase in memory changes; the next save uses it.
sub change_passphrase {
    my ($app) = @_;
    return unless $app->has_database;
    my $holder = $app->diary->passphrase;
    $app->new_passphrase(\$holder);
    $app->diary->set_passphrase($holder);
}

# At start, the diary saved or opened last is offered when it is still
# there; cancelling its passphrase leaves the empty window, from which a new
# diary is an explicit choice (File > New Database).
sub offer_last_diary {
    my ($app) = @_;
    my ($last) = reverse @{ $app->options->{'file-history'} || [] };
    return unless defined $last && -f $last;
    eval { $app->open_database($last); 1 } or $app->show_error($@);
}

# Returns true when the diary was opened; false when the user cancelled
# (the window is then as it was).
sub open_database {
    my ($app, $file) = @_;
    return 0 unless $app->_save_first_if_dirty;
    unless (defined $file && $file =~ /\S/) {
        ($file) = $app->communicate_filename('Select the database to open');
        return 0 unless defined $file;
    }
    # The passphrase is asked before the file is read: the question shows
    # at once, however large the diary. A file that cannot be opened is
    # said before it is asked.
    open(my $probe, '<', $file) or die "Unable to open input file\n";
    close $probe;
    my ($bytes, $version);
    my $read = sub {
        ($bytes, $version) = while_busy($app, 'Opening', sub { read_file_version($file) }, announce => 1)
            unless defined $bytes;
        return $bytes;
    };
    my ($pass, $dreams, $words) = $app->decrypt_file($read, $file);
    return 0 unless defined $pass;
    $app->entry_text->clear;
    $app->diary->install($dreams, $words, $file, $pass);
    # What a save compares the file with, to see another program's writes.
    $app->{file_version} = $version;
    $app->offer_recovery($file);
    $app->write_options(sub { $app->options->add_to_file_history($file) });
    $app->show_diary_name;
    $app->post_pending_changes;
    $app->announce('diary_opened');
    return 1;
}

# The window's title names the diary open, so the user sees which one
# the next save writes, and marks it "*" while it holds unsaved changes.
sub show_diary_name {
    my ($app) = @_;
    my $file = $app->diary->file_name;
    my $name = defined $file && length $file ? (File::Spec->splitpath(display_name($file)))[2] : '';
    my $title = length $name ? "$name \x{2014} Noctilog" : 'Noctilog';
    $app->{title_marked} = $app->diary->is_changed;
    $app->mw->title($app->{title_marked} ? "* $title" : $title);
}

# Asks for the passphrase of $file until the bytes $read gives open.
# Returns the passphrase that worked and the two tables read; nothing when
# the user cancelled.
sub decrypt_file {
    my ($app, $read, $file) = @_;
    my $message = 'Please enter your pass-phrase';
    my $typed = '';
    my $what = "The diary $file is locked with its passphrase.\n"
        . 'Nobody can read it without the passphrase, and a forgotten one cannot be recovered.';
    while (1) {
        my $answer = $app->ask_text(title => $message, message => display_name($what),
            textref => \$typed, width => 60, show => '*');
        return if !defined $answer || $answer ne 'OK';
        my $pass = normalize_passphrase($typed);
        my $bytes = $read->();
        my @tables = eval {
            while_busy($app, 'Opening', sub {
                my ($progress) = @_;
                decode_database($bytes, $pass, progress => $progress);
            }, announce => 1);
        };
        return ($pass, @tables) if @tables == 2;
        my $why = $@;
        # A cipher that cannot be set up or data that does not inflate is no
        # question of the passphrase: report it and leave the database as it was.
        die $why if $why =~ /^(?:Couldn't create CBC object|Unable to uncompress database
            |Not\ a\ Noctilog\ database|Damaged\ database)/x;
        $message = 'Your entry was invalid. Please re-enter';
        $what = "That passphrase does not open $file. Please type it again.";
        $typed = '';
    }
}

# Returns true when the database was written. A failure is shown; the
# diary stays unsaved.
sub save_button {
    my ($app, %how) = @_;
    return 0 unless $app->has_database;
    my $ok = eval { while_busy($app, 'Saving', sub { $app->_save(@_, %how) }, announce => 1) };
    my $error = $@;
    return $app->_changed_elsewhere($error->file)
        if ref $error && $error->isa('Noctilog::Database::Changed');
    if ($error) {
        $app->show_error($error);
        return 0;
    }
    if ($ok) {
        $app->show_diary_name;
        $app->show_saved_status;
    }
    return $ok;
}

# The entry shown is written back as it is: saving neither redraws it nor
# forgets its cursor or its undo history.
# %how: replace => 1 writes over whatever another program left in the
# file; choose => 1 asks for a new name first.
sub _save {
    my ($app, $progress, %how) = @_;
    $app->commit_shown_entry;
    my $diary = $app->diary;
    my $file = $diary->file_name;
    # A name the chooser gave may hold anything: the chooser has asked.
    my $expect = $app->{file_version};
    if ($how{choose} || !(defined $file && $file =~ /\S/)) {
        ($file) = $app->communicate_save_filename(defined $file && $file =~ /\S/ ? $file : 'dreamdb');
        return 0 unless defined $file;
        # A name that holds a file already is written over only when the user
        # said so; the check in the write catches a file made meanwhile.
        $expect = 'absent';
        if (-e $file || -l $file) {
            return 0 unless $app->_replace_confirmed($file);
            $expect = undef;
        }
    }
    $expect = undef if $how{replace};
    my $saved = write_database($file, $diary->passphrase, $diary->entries, $diary->word_index,
        progress => $progress, expect => $expect);
    # The copy of the unsaved changes under the old name too, after a Save As.
    $app->drop_recovery($_) for grep { length } $diary->file_name, $file;
    $diary->saved_as($file);
    $app->{file_version} = $saved->{version};
    $app->write_options(sub { $app->options->add_to_file_history($file) });
    return 1;
}

# Asks before a save goes over an existing file that is not the diary open.
sub _replace_confirmed {
    my ($app, $file) = @_;
    my $current = $app->diary->file_name;
    return 1 if defined $current && $current eq $file;
    my $answer = $app->communicate(display_name(
        "$file already exists.\n\n"
        . "Replace: everything it holds now is lost from it and is kept only as $file.old "
        . "until that is replaced in turn.\nCancel: save nothing; choose another name or open that diary."),
        ['Cancel', 'Replace']);
    return defined $answer && $answer eq 'Replace';
}

# Another program wrote the database since it was opened or saved here.
# Whatever the user chooses, neither version is lost: reload keeps this
# one in a file of its own first, replace leaves the other as NAME.old.
# Returns true when this diary was saved.
sub _changed_elsewhere {
    my ($app, $file) = @_;
    my $answer = $app->communicate(
        "$file was changed by another program since you opened or saved it here.\n\n"
        . "Reload: open what it holds now (your version is first saved beside it).\n"
        . "Save As: save your version under another name.\n"
        . "Replace: save your version there; what it holds now is kept as $file.old.",
        ['Reload', 'Save As', 'Replace', 'Cancel']);
    return 0 if !defined $answer || $answer eq 'Cancel';
    return $app->save_button(replace => 1) if $answer eq 'Replace';
    return $app->save_button(choose => 1) if $answer eq 'Save As';
    my $aside = eval { while_busy($app, 'Saving', sub { $app->_save_aside($file, @_) }, announce => 1) };
    unless (defined $aside) {
        $app->show_error($@);
        return 0;
    }
    $app->diary->forget_changes;
    $app->open_database($file);
    $app->communicate("Your version was saved as $aside.", ['OK']);
    return 0;
}

# Saves the diary under a new name beside $file ("$file.mine-DATE-TIME");
# returns the name.
sub _save_aside {
    my ($app, $file, $progress) = @_;
    $app->commit_shown_entry;
    my $stem = "$file.mine-" . POSIX::strftime('%Y%m%d-%H%M%S', localtime);
    for my $n ('', map { "-$_" } 2 .. 99) {
        my $aside = "$stem$n";
        next if -e $aside || -l $aside;
        my $diary = $app->diary;
        my $saved = eval { write_database($aside, $diary->passphrase, $diary->entries, $diary->word_index,
                                          progress => $progress, expect => 'absent') };
        return $aside if $saved;
        die $@ unless ref $@ && $@->isa('Noctilog::Database::Changed');
    }
    die "no free name beside $file to save your version under; nothing was written\n";
}

sub quit_button {
    my ($app) = @_;
    return $app->end_program(0) unless $app->diary->is_changed;
    my $answer = $app->ask(
        title   => 'Save changes?',
        buttons => ['Save', 'Discard', 'Cancel'],
        grab    => '-global',
        fill    => sub {
            my ($d) = @_;
            $d->add('Label', -text => 'Database changed since save.')->pack(-padx => 10, -pady => 10);
            return;
        },
    );
    return if !defined $answer || $answer eq 'Cancel';
    if ($answer eq 'Discard') {
        $app->drop_recovery;
        return $app->end_program(0);
    }
    $app->end_program(0) if $app->save_button;
}

1;
