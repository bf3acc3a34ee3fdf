#!/usr/bin/perl
# Diary core figures, each side measured in the same run:
#   open  vs its floor: decrypt + gunzip of the same file by C libraries
#         (floor.py: pycryptodome's Blowfish and zlib)
#   save  vs its floor: gzip at the same level + encrypt + write + fsync of
#         the same text by C libraries, plus the open floor (a save reads
#         its file back)
#   gzip levels 1, 3 and 6: time and size
#   the dump reader vs Perl's eval of the same text
#   word and phrase searches on the diary, and the first ones right after
#   an open
# Times are medians of process CPU time (wall time beside it); the floor
# reports the CPU and wall time of its work alone.
#
#   bench.pl [--reps N] [--no-eval] DIARY.db PASSPHRASE-FILE
use strict;
use warnings;
use FindBin ();
use lib "$FindBin::RealBin/../../app/lib";
use Getopt::Long qw(:config no_auto_abbrev);
use File::Temp qw(tempdir);
use POSIX ();
use Time::HiRes qw(time);
use Noctilog::Database qw(read_database write_database read_file_bytes decrypt_bytes
    gunzip_or_text parse_database_text database_text gzip_text normalize_passphrase);
use Noctilog::OpenDiary;
use Noctilog::Search qw(range_word_set search_exact_phrase);

my $USAGE = "Usage: bench.pl [--reps N] [--no-eval] DIARY.db PASSPHRASE-FILE\n"
          . "  --reps N    runs of each open and save measure (default 5)\n"
          . "  --no-eval   skip the comparison with eval (it takes a minute)\n";
my ($reps, $no_eval, $help) = (5, 0, 0);
GetOptions('reps=i' => \$reps, 'no-eval' => \$no_eval, 'help|h' => \$help) or die $USAGE;
if ($help) { print $USAGE; exit 0 }
@ARGV == 2 or die $USAGE;
my ($db, $pass_file) = @ARGV;
my $pass = do { open my $fh, '<', $pass_file or die "$pass_file: $!\n"; my $l = <$fh> // ''; chomp $l; normalize_passphrase($l) };
my $dir = tempdir(CLEANUP => 1);
# The diary the window would hold: opened anew by each measure below.
my $d = Noctilog::OpenDiary->new;
sub install_fresh { $d = Noctilog::OpenDiary->new; $d->install(@_) }

sub median { my @s = sort { $a <=> $b } @_; return $s[$#s / 2] }
sub cpu { Time::HiRes::clock_gettime(Time::HiRes::CLOCK_PROCESS_CPUTIME_ID()) }

# One run of $code: (process CPU seconds, wall seconds). CPU time is the
# figure to compare on a machine shared with other work.
sub clock {
    my ($code) = @_;
    my ($c, $w) = (cpu(), time);
    $code->();
    return [cpu() - $c, time - $w];
}

# The tables an open reads, freed after the clock stops: an open keeps them.
my @opened;

# Runs the two sides alternately and reports the medians and their ratio.
# $floor returns [cpu, wall] itself.
sub compare {
    my ($label, $n, $ours, $floor) = @_;
    my (@a, @b);
    for (1 .. $n) { push @b, $floor->(); push @a, clock($ours); @opened = () }
    my ($ca, $cb) = (median(map { $_->[0] } @a), median(map { $_->[0] } @b));
    my ($wa, $wb) = (median(map { $_->[1] } @a), median(map { $_->[1] } @b));
    printf "%-30s cpu %6.3f s vs floor %6.3f s  ratio %5.2f   (wall %6.3f vs %6.3f, ratio %5.2f)\n",
        $label, $ca, $cb, $ca / $cb, $wa, $wb, $wa / $wb;
}

# The C-library floor, run as a child that times its own work. The
# children are started by a helper forked before the diary is read: a fork
# of this process once it holds the diary would make its next writes to
# every page fault (copy-on-write), and those would count against our side.
my $FLOOR = "$FindBin::RealBin/floor.py";
my ($to_helper, $from_helper) = start_floor_helper();

sub start_floor_helper {
    pipe(my $command_in, my $command_out) or die "pipe: $!";
    pipe(my $answer_in, my $answer_out) or die "pipe: $!";
    my $pid = fork // die "fork: $!";
    if (!$pid) {
        close $command_out;
        close $answer_in;
        $answer_out->autoflush(1);
        while (my $line = <$command_in>) {
            chomp $line;
            my @args = split /\0/, $line;
            my $figures = '';
            if (open my $fh, '-|', '/usr/bin/python3', $FLOOR, @args) {
                $figures = <$fh> // '';
                close $fh or $figures = '';
            }
            chomp $figures;
            print {$answer_out} "$figures\n";
        }
        POSIX::_exit(0);
    }
    close $command_in;
    close $answer_out;
    $command_out->autoflush(1);
    return ($command_out, $answer_in);
}

sub floor {
    my @args = @_;
    print {$to_helper} join("\0", @args), "\n";
    my $line = <$from_helper> // '';
    my ($c, $w) = $line =~ /^cpu (\S+) wall (\S+)/ or die "floor.py @args failed\n";
    return [$c, $w];
}

# Runs $code in a forked child, so that it meets the memory the parent has
# (a first open in a fresh program), and returns its [cpu, wall].
sub clock_in_child {
    my ($code) = @_;
    pipe(my $r, my $w) or die "pipe: $!";
    my $pid = fork // die "fork: $!";
    if (!$pid) {
        close $r;
        my $m = clock($code);
        print {$w} "@$m\n";
        close $w;
        POSIX::_exit(0);
    }
    close $w;
    my $line = <$r>;
    waitpid $pid, 0;
    return [split ' ', $line // '0 0'];
}

my $bytes = read_file_bytes($db);
my $text = gunzip_or_text(decrypt_bytes($bytes, $pass));
printf "diary: file %.1f MB, text %.1f MB\n", length($bytes) / 1e6, length($text) / 1e6;

# The reader against eval, first in fresh children (what opening costs in a
# new program), then warm, repeated in this process.
unless ($no_eval) {
    my $code = "package Bench::Eval; no strict; $text; 1";
    my $reader_cold = clock_in_child(sub { my @r = parse_database_text($text) });
    my $eval_cold = clock_in_child(sub { eval $code or die $@ });
    printf "%-34s cpu %7.3f s vs eval %7.3f s  reader %5.1fx faster  (wall %6.3f vs %6.3f)\n",
        'reader, first run in a new process', $reader_cold->[0], $eval_cold->[0],
        $eval_cold->[0] / $reader_cold->[0], $reader_cold->[1], $eval_cold->[1];
    my (@r, @e);
    for (1 .. 3) {
        my @kept;
        push @r, clock(sub { @kept = parse_database_text($text) });
        @kept = ();
        push @e, clock(sub { eval $code or die $@ });
        no warnings 'once';
        %main::dreams_bydate = %main::word_date = ();
    }
    my ($rc, $ec) = (median(map { $_->[0] } @r), median(map { $_->[0] } @e));
    printf "%-34s cpu %7.3f s vs eval %7.3f s  reader %5.1fx faster\n", 'reader, warm (median of 3)', $rc, $ec, $ec / $rc;
}

my ($dreams, $words) = parse_database_text($text);
printf "%d entries, %d index words\n", scalar keys %$dreams, scalar keys %$words;
# (Code from before the level was chosen always wrote level 6.)
my $level = do { no warnings 'once'; $Noctilog::Database::GZIP_LEVEL // 6 };
for my $l (1, 3, 6) {
    my $gz;
    my $t = median(map { clock(sub { $gz = gzip_text($text, 1, $l) })->[0] } 1 .. 3);
    printf "gzip level %d%-20s cpu %6.3f s, %.2f MB\n", $l, $l == $level ? ' (the one saves use)' : '',
        $t, length($gz) / 1e6;
}
my $pass_raw = "$dir/pass";
{ open my $fh, '>:raw', $pass_raw or die; print {$fh} $pass; close $fh }
my $text_file = "$dir/text";
{ open my $fh, '>:raw', $text_file or die; print {$fh} database_text($dreams, $words); close $fh }
compare('open (read_database)', $reps,
    sub { @opened = read_database($db, $pass) },
    sub { floor('open', $pass_raw, $db) });
# What the window does to open a diary before it is in use: read it and
# install the tables. It then makes the plain forms phrase searches match
# and the common words' index sets while idle, in steps (below). Code from
# before made the plain forms within the open: the second row.
compare('open until the window is in use', $reps,
    sub { @opened = read_database($db, $pass); install_fresh(@opened, 'ten-years', $pass) },
    sub { floor('open', $pass_raw, $db) });
compare('open and every plain form', $reps,
    sub { @opened = read_database($db, $pass); install_fresh(@opened, 'ten-years', $pass); prepare_all() },
    sub { floor('open', $pass_raw, $db) });
# Every save differs from the file before it (the passphrase alternates), as
# a user's saves do: a save of what the file already holds writes nothing.
my $flip = 0;
sub save_changed { write_database("$dir/save.db", ($flip ^= 1) ? $pass : "$pass again", $dreams, $words) }
compare('save (write_database)', $reps,
    \&save_changed,
    sub { floor('save', $pass_raw, $text_file, "$dir/floor.db", $level) });
unlink $text_file;

sub prepare_all {
    Noctilog::Search::forget_plain_texts($d);
    Noctilog::Search::prepare_plain_texts($d, 1e9);
}

# The two commonest words, for the first searches after an open.
my @top = do {
    my %n = map { $_ => scalar keys %{ $words->{$_} } } keys %$words;
    (sort { $n{$b} <=> $n{$a} or $a cmp $b } keys %n)[0 .. 1];
};
# (Counting them made every set of $words; a save then writes them all.)
$text_file = "$dir/text";
{ open my $fh, '>:raw', $text_file or die; print {$fh} database_text($dreams, $words); close $fh }
compare('save, every index set made', $reps,
    \&save_changed,
    sub { floor('save', $pass_raw, $text_file, "$dir/floor.db", $level) });
unlink $text_file;

# The idle work after an open, in the window's own steps. CPU seconds of
# each step.
sub idle_work {
    my @steps;
    for my $step (Noctilog::Search::start_preparing_searches($d)) {
        my $more = 1;
        push @steps, clock(sub { $more = $step->() })->[0] while $more;
    }
    return @steps;
}

# The first searches after an open: typed before the idle work is done
# (they make the plain forms and sets they need), and after it.
printf "first search after the window's open:\n";
for my $search (['word search', sub { range_word_set($d, "$top[0] $top[1]") }],
                ['phrase search', sub { search_exact_phrase($d, "$top[0] $top[1]") }]) {
    my ($kind, $code) = @$search;
    for my $idle (0, 1) {
        my @tables = read_database($db, $pass);
        install_fresh(@tables, 'ten-years', $pass);
        if ($idle) {
            my @steps = idle_work();
            my $total = 0;
            $total += $_ for @steps;
            printf "  idle work after the open: %d steps, %.1f ms in all, the longest %.2f ms\n",
                scalar @steps, 1000 * $total, 1000 * (sort { $b <=> $a } @steps)[0];
        }
        printf "  %-14s the two commonest words, %-21s %8.2f ms\n", "$kind,",
            ($idle ? 'after the idle work:' : 'before the idle work:'), 1000 * clock($code)->[0];
    }
}

install_fresh($dreams, $words, 'ten-years', $pass);
my @dates_inorder = @{ $d->dates };
printf "searches over %d entries:\n", scalar @dates_inorder;
my @by_count = sort { keys %{ $words->{$b} } <=> keys %{ $words->{$a} } or $a cmp $b } keys %$words;
my @queries = (
    ['most common word', $by_count[0]],
    ['word in ~20% of entries', (grep { keys %{ $words->{$_} } <= 0.2 * @dates_inorder } @by_count)[0]],
    ['median word', $by_count[@by_count / 2]],
    ['rare word', $by_count[-1]],
    ['two common words', "$by_count[5] $by_count[6]"],
    ['the two commonest words', "$by_count[0] $by_count[1]"],
);
for my $q (@queries) {
    my ($label, $words) = @$q;
    my $found;
    my $t = median(map { clock(sub { $found = range_word_set($d, $words) })->[0] } 1 .. 7);
    printf "  word search, %-26s %8.2f ms  (%d found)\n", "$label:", 1000 * $t, scalar @$found;
}
my $worst = 0;
for my $w (@by_count[0 .. 199], @by_count[map { int rand @by_count } 1 .. 300]) {
    my $t = median(map { clock(sub { range_word_set($d, $w) })->[0] } 1 .. 3);
    $worst = $t if $t > $worst;
}
printf "  word search, slowest of 500 words:     %8.2f ms\n", 1000 * $worst;

# The results list of the commonest word: the search alone, as the window
# used it to show one hit, against the search and the list's first page
# (what the window shows first), alternately in one run.
if (eval { require Noctilog::SearchResults; require Noctilog::Tags; 1 }) {
    my $word = $by_count[0];
    my $stored_of = sub { $d->dream_text($_[0]) };
    my ($list, @one, @page);
    for (1 .. 7) {
        push @one, clock(sub { range_word_set($d, $word) })->[0];
        push @page, clock(sub {
            $list = Noctilog::SearchResults->new(dates => range_word_set($d, $word),
                pattern => Noctilog::SearchResults::words_pattern($word), stored_of => $stored_of);
            my @first = $list->page(0, 50);
        })->[0];
    }
    my ($a, $b) = (median(@one), median(@page));
    printf "  results list, most common word (%d hits): search %.2f ms, with the first page of 50 %.2f ms (%.2fx)\n",
        $list->count, 1000 * $a, 1000 * $b, $b / $a;

    # The tag list, every tenth entry tagged (the tag given to the texts as
    # read, the tables left alone): counted first, and again with nothing changed.
    my %tagged = map { $dates_inorder[10 * $_] => 1 } 0 .. $#dates_inorder / 10;
    my $tagged_of = sub { ($tagged{ $_[0] } ? "text<tag>#lucid <tag>0.0<tag>" : '') . $stored_of->($_[0]) };
    my ($counts, $first, $again, %kept);
    $first = clock(sub { $counts = Noctilog::Tags::tag_counts(\@dates_inorder, $tagged_of, \%kept) })->[0];
    $again = clock(sub { Noctilog::Tags::tag_counts(\@dates_inorder, $tagged_of, \%kept) })->[0];
    printf "  tag list, %d entries tagged: first count %.2f ms, again %.2f ms\n", $counts->{lucid}, 1000 * $first, 1000 * $again;
}

# Phrase searches: one with no plain form made yet makes the form of every
# entry it looks at.
Noctilog::Search::forget_plain_texts($d);
my $first = search_exact_phrase_timed("$by_count[0] $by_count[1]");
printf "  phrase search, no plain form made yet: %8.2f ms\n", 1000 * $first->[0];
Noctilog::Search::forget_plain_texts($d);
my $prep = clock(sub { 1 while Noctilog::Search::prepare_plain_texts($d, 50) });
printf "  plain forms of all entries:            %8.2f ms\n", 1000 * $prep->[0];

sub search_exact_phrase_timed {
    my ($phrase) = @_;
    my $r;
    my $t = clock(sub { $r = search_exact_phrase($d, $phrase) });
    return [$t->[0], $r];
}

# A phrase taken from a dream text: two neighbouring words of some entry.
my ($sample) = grep { $dreams->{$_}[0] =~ /text<tag>(\w{4,} \w{4,}) / } sort keys %$dreams;
my ($phrase) = $dreams->{$sample}[0] =~ /text<tag>(\w{4,} \w{4,}) /;
for my $p ([$phrase, 'two words of an entry'], ["$by_count[0] $by_count[1]", 'the two commonest words'],
           ["$by_count[1] $by_count[0]", 'the two commonest, turned'],
           ["$by_count[0] $by_count[1] $by_count[2]", 'the three commonest words']) {
    my $r;
    my $t = median(map { clock(sub { $r = search_exact_phrase($d, $p->[0]) })->[0] } 1 .. 3);
    printf "  phrase search, %-26s %8.2f ms  (%s)\n", "$p->[1]:", 1000 * $t,
        $r->{dates} ? scalar(@{ $r->{dates} }) . ' found' : $r->{message};
}
# Every phrase: 300 of two and three neighbouring words from random entries.
my @dates = sort keys %$dreams;
my ($slowest, $slowest_phrase) = (0, '');
for (1 .. 300) {
    my @w = $dreams->{ $dates[rand @dates] }[0] =~ /(\w+)/g;
    next if @w < 3;
    my $i = int rand(@w - 2);
    my $p = join ' ', @w[$i .. $i + 1 + int rand 2];
    my $t = clock(sub { search_exact_phrase($d, $p) })->[0];
    ($slowest, $slowest_phrase) = ($t, $p) if $t > $slowest;
}
printf "  phrase search, slowest of 300 phrases: %8.2f ms  ('%s')\n", 1000 * $slowest, $slowest_phrase;
