package Noctilog::Recovery;
# The recovery copy of a diary: while changes are unsaved, the whole diary
# is written beside it as "NAME.recover" (same passphrase, same format,
# mode 0600, written as a save writes), so that a program killed before
# the save loses nothing. A diary never saved has no name and no copy.
use strict;
use warnings;
use Noctilog::Database qw(write_database decode_database read_file_bytes database_text);
use Noctilog::SafeFile qw(real_path);
use Exporter 'import';

our @EXPORT_OK = qw(recovery_name write_recovery pending_recovery read_recovery
                    differs_from set_recovery_aside remove_recovery);

# The copy sits beside the file the diary's name stands for (links
# followed, as a save follows them).
sub recovery_name {
    my ($diary) = @_;
    return real_path($diary) . '.recover';
}

# Writes the tables as the recovery copy of $diary; dies with one line.
sub write_recovery {
    my ($diary, $pass, $dreams, $words) = @_;
    return write_database(recovery_name($diary), $pass, $dreams, $words, keep_previous => 0);
}

# The recovery copy of $diary when there is one at least as new as the
# diary itself (an older one was left by a save that came after it), or
# undef.
sub pending_recovery {
    my ($diary) = @_;
    my $copy = recovery_name($diary);
    return undef unless -f $copy;
    my $copy_time = (stat _)[9];
    my $diary_time = (stat real_path($diary))[9];
    return undef if defined $diary_time && $copy_time < $diary_time;
    return $copy;
}

# ($dreams, $words) of the copy; dies when it cannot be read with $pass.
sub read_recovery {
    my ($copy, $pass) = @_;
    return decode_database(read_file_bytes($copy), $pass);
}

# True when two diaries (entries and word index) differ.
sub differs_from {
    my ($dreams, $words, $other_dreams, $other_words) = @_;
    return database_text($dreams, $words) ne database_text($other_dreams, $other_words);
}

# The copy is kept as "NAME.recover.old" (or, when one is there already,
# "NAME.recover.old.2" and on), out of the way of the next start. Returns
# the name; dies with one line when it cannot be moved.
sub set_recovery_aside {
    my ($copy) = @_;
    for my $aside ("$copy.old", map { "$copy.old.$_" } 2 .. 99) {
        next if -e $aside || -l $aside;
        rename $copy, $aside or die "unable to keep $copy as $aside: $!\n";
        return $aside;
    }
    die "unable to keep $copy aside: $copy.old to $copy.old.99 are all taken\n";
}

# After a save the copy holds nothing the diary does not.
sub remove_recovery {
    my ($diary) = @_;
    return unless defined $diary && length $diary;
    my $copy = eval { recovery_name($diary) } // return;
    unlink $copy;
    return;
}

1;
