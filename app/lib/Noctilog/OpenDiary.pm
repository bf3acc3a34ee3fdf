package Noctilog::OpenDiary;
# The diary open in the program, as the window and its parts ask about it:
# its entries, dates, word index, file, passphrase and whether it differs
# from its file. The application owns the one object ($app->diary).
#
# The tables themselves are still Noctilog::Diary's (its routines change
# them); reading them through this object lets them move into it without
# touching the callers.
use strict;
use warnings;
use Noctilog::Diary ();

sub new { bless {}, shift }

# True once a diary was begun or opened.
sub is_open { Noctilog::Diary::have_database() ? 1 : 0 }

# date key -> [dream, interpretation, intensity]; read, never change.
sub entries { \%Noctilog::Diary::dreams_bydate }

sub entry {
    my ($diary, $date) = @_;
    return $Noctilog::Diary::dreams_bydate{$date};
}

sub has_entry {
    my ($diary, $date) = @_;
    return exists $Noctilog::Diary::dreams_bydate{$date} ? 1 : 0;
}

sub entry_count { scalar keys %Noctilog::Diary::dreams_bydate }

# Every date key with an entry, ascending; read, never change.
sub dates { \@Noctilog::Diary::dates_inorder }

# index word -> { date key -> 1 }: the dream texts' words.
sub word_index { \%Noctilog::Diary::word_date }

sub file_name  { $Noctilog::Diary::dreaminfo{'file-name'} }
sub passphrase { $Noctilog::Diary::dreaminfo{passphrase} }

# The date of the entry shown ('' when none is).
sub shown_date { $Noctilog::Diary::dreaminfo{date} }

# True while the diary differs from its file (the title's "*").
sub is_changed { $Noctilog::Diary::dreaminfo{'db-dirty'} ? 1 : 0 }

1;
