#!/usr/bin/perl
# The results list in the window, on a diary: every way the list is filled
# anew (a search typed into the panel, a tag chosen, the Ctrl-W and Ctrl-F
# searches, a search that finds nothing), each from an empty list and from
# a list showing all the hits of the diary's commonest word (every page
# scrolled in), timed until the window is idle again. The search for the
# commonest word as the window showed it before the list (the scale
# narrowed to the hits, the first one shown) is the yardstick. Prints
# medians of wall time (the list's aim is 150 ms) and of the process's CPU
# time, which a busy machine changes less.
#
#   results-list.pl [--reps N] DIARY.db PASSPHRASE-FILE     (needs an X display)
use strict;
use warnings;
use FindBin ();
use lib "$FindBin::RealBin/../../app/lib";
use Getopt::Long qw(:config no_auto_abbrev);
use Time::HiRes qw(time clock_gettime CLOCK_PROCESS_CPUTIME_ID);
use Noctilog::Database qw(read_database normalize_passphrase);
use Noctilog::Search qw(search_word_set);
use Noctilog::Tags qw(tag_counts);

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
my $tags = tag_counts($diary->dates, sub { $diary->dream_text($_[0]) // '' });
my ($tag) = sort { $tags->{$b} <=> $tags->{$a} or $a cmp $b } keys %$tags;
$tag //= 'none';

sub median { my @s = sort { $a <=> $b } @_; return $s[$#s / 2] }

my $panel = $app->search_panel;

# The list as a case starts from: empty, or every hit of the commonest word.
sub list_before {
    my ($full) = @_;
    return $panel->show_message('') unless $full;
    $app->search_typed($word);
    $panel->show_next_page while $panel->shown_dates < $panel->count_text =~ s/\D//gr;
}

sub clock {
    my ($code, $full) = @_;
    $diary->leave_searches;
    $app->back_button->reset;
    $app->post_pending_changes;
    list_before($full);
    $mw->update;
    my ($t, $cpu) = (time, clock_gettime(CLOCK_PROCESS_CPUTIME_ID));
    $code->();
    $mw->idletasks;
    return [time - $t, clock_gettime(CLOCK_PROCESS_CPUTIME_ID) - $cpu];
}

# "wall ms (CPU ms)", medians of [wall, cpu] pairs.
sub medians {
    my @runs = @_;
    return sprintf '%6.1f (%5.1f) ms', map { my $k = $_; 1000 * median(map { $_->[$k] } @runs) } 0, 1;
}

my @cases = (
    ["the commonest word typed ('$word')", sub { $app->search_typed($word) }],
    ["the commonest tag chosen ('#$tag')", sub { $app->search_typed("#$tag") }],
    ['Ctrl-W, its words asked', sub { $app->search_word_set($word) }],
    ['Ctrl-F, as a phrase', sub { $app->search_exact_phrase($word) }],
    ['a word not found', sub { $app->search_typed('qqqzzzx') }],
);
my (@one, %times);
for (1 .. $reps) {
    push @one, clock(sub { $app->search_narrow_focus(search_word_set($diary, $word)->{dates}) });
    for my $case (@cases) {
        push @{ $times{ $case->[0] }{$_} }, clock($case->[1], $_) for 0, 1;
    }
}
printf "%d runs, medians of wall (CPU) time; the commonest word has %d entries, the tag %d\n",
    $reps, $n{$word}, $tags->{$tag} // 0;
printf "  %-38s %s\n", 'one hit shown (before the list)', medians(@one);
printf "  %-38s %-20s %s\n", 'the list filled by', 'from empty', 'after a full list';
for my $case (@cases) {
    my $t = $times{ $case->[0] };
    printf "  %-38s %-20s %s\n", $case->[0], medians(@{ $t->{0} }), medians(@{ $t->{1} });
}
