#!/usr/bin/perl
# The results list in the window, on a diary: the search for its commonest
# word as the window showed it before (the scale narrowed to the hits, the
# first one shown) against the same search from the search panel (the list's
# count and first page drawn as well), alternately, until the window is idle
# again. Prints the medians of wall time; the list's aim is 150 ms.
#
#   results-list.pl [--reps N] DIARY.db PASSPHRASE-FILE     (needs an X display)
use strict;
use warnings;
use FindBin ();
use lib "$FindBin::RealBin/../../app/lib";
use Getopt::Long qw(:config no_auto_abbrev);
use Time::HiRes qw(time);
use Noctilog::Database qw(read_database normalize_passphrase);
use Noctilog::Search qw(search_word_set);

my $USAGE = "Usage: results-list.pl [--reps N] DIARY.db PASSPHRASE-FILE (with DISPLAY set)\n";
my ($reps, $help) = (9, 0);
GetOptions('reps=i' => \$reps, 'help|h' => \$help) or die $USAGE;
if ($help) { print $USAGE; exit 0 }
@ARGV == 2 && $ENV{DISPLAY} or die $USAGE;
my ($db, $pass_file) = @ARGV;
my $pass = do { open my $fh, '<', $pass_file or die "$pass_file: $!\n"; my $l = <$fh> // ''; chomp $l; normalize_passphrase($l) };

require Noctilog::UI::App;
my $app = Noctilog::UI::App->new(on_exit => sub { exit $_[0] });
my $mw = $app->mw;
$mw->update;
my $diary = $app->diary;
$diary->install(read_database($db, $pass), $db, $pass);
$app->post_pending_changes;
1 while Noctilog::Search::prepare_plain_texts($diary, 1000);
1 while Noctilog::Search::prepare_word_sets($diary, 1000);
$mw->update;

my $index = $diary->word_index;
my %n = map { $_ => scalar keys %{ $index->{$_} } } keys %$index;
my ($word) = sort { $n{$b} <=> $n{$a} or $a cmp $b } keys %n;

sub median { my @s = sort { $a <=> $b } @_; return $s[$#s / 2] }

sub clock {
    my ($code, $finish) = @_;
    $diary->leave_searches;
    $app->back_button->reset;
    $app->post_pending_changes;
    $mw->update;
    my $t = time;
    $code->();
    $finish ? $finish->() : $mw->idletasks;
    return time - $t;
}

my $panel = $app->{w}{results};
my (@one, @list, @all);
for (1 .. $reps) {
    push @one, clock(sub { $app->search_narrow_focus(search_word_set($diary, $word)->{dates}) });
    push @list, clock(sub { $app->search_typed($word) });
    $panel->show_next_page while $panel->shown_dates < $panel->count_text =~ s/\D//gr;
    push @all, clock(sub { $app->search_typed($word) });
}
printf "commonest word '%s' (%s):\n", $word, $app->{w}{results}->count_text;
printf "  one hit shown (before the list): %7.1f ms\n", 1000 * median(@one);
printf "  the list's first page shown:     %7.1f ms  (%.2fx)\n", 1000 * median(@list), median(@list) / median(@one);
printf "  the same after a full list:      %7.1f ms\n", 1000 * median(@all);
