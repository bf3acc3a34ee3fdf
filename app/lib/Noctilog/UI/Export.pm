package Noctilog::UI::Export;
# File > Export: the whole diary written out in a format the user picks,
# after being told the file will not be encrypted.
use strict;
use warnings;
use Tk;
use Noctilog::Export qw(FORMAT_NAMES format_info export_bytes write_export_file);
use Noctilog::UI::FileNames qw(file_name_bytes display_name);

use constant WARNING => 'The exported file holds the whole diary in the clear: it is not '
    . 'encrypted, and anyone who can read the file can read every dream in it. '
    . 'It is made readable by you alone; keep it somewhere private.';

sub export_diary {
    my ($app) = @_;
    return unless $app->has_database;
    my $format = $app->ask_export_format or return;
    my $info = format_info($format);
    $app->_prepare_chooser($app->dialog_colours);
    my $chosen = $app->mw->getSaveFile(-title => 'Export the diary to', -initialdir => $app->chooser_folder,
        -initialfile => "noctilog.$info->{extension}", -defaultextension => ".$info->{extension}",
        -filetypes => [[$info->{label}, ".$info->{extension}"], ['All files', '*']]);
    return unless defined $chosen && length $chosen;
    my $file = file_name_bytes($chosen);
    my $n = $app->write_export($format, $file) // return;
    $app->communicate(sprintf('Exported %d entries to %s. The file is not encrypted.', $n, display_name($file)), ['OK']);
    return $file;
}

# The format dialog, with the warning; returns the format or nothing.
sub ask_export_format {
    my ($app) = @_;
    my $format = $app->{export_format} // 'html';
    my $answer = $app->ask(title => 'Export the diary', buttons => ['Export', 'Cancel'], fill => sub {
        my ($d) = @_;
        $d->add('Label', -text => WARNING, -wraplength => 460, -justify => 'left')
          ->pack(-padx => 10, -pady => 10, -anchor => 'w');
        $d->add('Label', -text => 'Format:')->pack(-padx => 10, -anchor => 'w');
        my @buttons = map {
            $d->add('Radiobutton', -text => format_info($_)->{label}, -value => $_, -variable => \$format)
              ->pack(-padx => 24, -anchor => 'w')
        } FORMAT_NAMES;
        return $buttons[0];
    });
    return unless defined $answer && $answer eq 'Export';
    return $app->{export_format} = $format;
}

# The diary, with the edits of the entry shown, into $file; a failure is
# shown and nothing is written. Returns the number of entries written.
sub write_export {
    my ($app, $format, $file) = @_;
    $app->commit_shown_entry;
    my $o = $app->options;
    my $diary = $app->diary;
    my $db = $diary->file_name // '';
    my $mw = $app->mw;
    $mw->Busy(-recurse => 1);
    my $ok = eval {
        my $bytes = export_bytes($format, $diary->entries, $diary->word_index,
            colours => { dreambg => $o->{dreambg}, dreamfg => $o->{dreamfg} });
        # The chooser has asked before a file is replaced.
        write_export_file($file, $bytes, replace => 1,
            protect => [length $db ? ($db, "$db.old", "$db.lock") : ()]);
        1;
    };
    my $err = $@;
    $mw->Unbusy;
    unless ($ok) {
        $app->show_error("The diary was not exported: $err");
        return undef;
    }
    return $diary->entry_count;
}

1;
