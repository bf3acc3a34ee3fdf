#!/usr/bin/perl
# Diary core figures, each side measured in the same run:
#   open  vs its floor (read + decrypt + gunzip of the same file)
#   save  vs its floor (gzip + encrypt of the same text)
#   the dump reader vs Perl's eval of the same text
#   word and phrase searches over ten diaries (36,500 entries)
# Times are medians of process CPU time (wall time beside it).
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
    gunzip_or_text parse_database_text database_text gzip_text encrypt_bytes normalize_passphrase);
use Noctilog::Diary qw(:state install_database);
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

# Runs the two sides alternately and reports the medians and their ratio.
sub compare {
    my ($label, $n, $ours, $floor) = @_;
    my (@a, @b);
    for (1 .. $n) { push @b, clock($floor); push @a, clock($ours) }
    my ($ca, $cb) = (median(map { $_->[0] } @a), median(map { $_->[0] } @b));
    my ($wa, $wb) = (median(map { $_->[1] } @a), median(map { $_->[1] } @b));
    printf "%-34s cpu %7.3f s vs %7.3f s  ratio %5.2f   (wall %6.3f vs %6.3f, ratio %5.2f)\n",
        $label, $ca, $cb, $ca / $cb, $wa, $wb, $wa / $wb;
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
compare('open (read_database)', $reps,
    sub { my @kept = read_database($db, $pass) },
    sub { gunzip_or_text(decrypt_bytes(read_file_bytes($db), $pass)) });
compare('save (write_database, fsync)', $reps,
    sub { write_database("$dir/save.db", $pass, $dreams, $words) },
    sub { encrypt_bytes(gzip_text($text), $pass) });

# Ten diaries side by side: each copy moved 400 years on, so every date
# stays a real date (leap days included).
my (%all, %index);
for my $copy (0 .. 9) {
    my $shift = sub { (substr($_[0], 0, 4) + 400 * $copy) . substr($_[0], 4) };
    $all{ $shift->($_) } = $dreams->{$_} for keys %$dreams;
    for my $w (keys %$words) { $index{$w}{ $shift->($_) } = 1 for keys %{ $words->{$w} } }
}
install_database(\%all, \%index, 'ten', $pass);
printf "searches over %d entries:\n", scalar @dates_inorder;
my @by_count = sort { keys %{ $index{$b} } <=> keys %{ $index{$a} } or $a cmp $b } keys %index;
my @queries = (
    ['most common word', $by_count[0]],
    ['word in ~20% of entries', (grep { keys %{ $index{$_} } <= 0.2 * @dates_inorder } @by_count)[0]],
    ['median word', $by_count[@by_count / 2]],
    ['rare word', $by_count[-1]],
    ['two common words', "$by_count[5] $by_count[6]"],
);
for my $q (@queries) {
    my ($label, $words) = @$q;
    my $found;
    my $t = median(map { clock(sub { $found = range_word_set($words) })->[0] } 1 .. 7);
    printf "  word search, %-26s %8.2f ms  (%d found)\n", "$label:", 1000 * $t, scalar @$found;
}
# A phrase taken from a dream text: two neighbouring words of some entry.
my ($sample) = grep { $all{$_}[0] =~ /text<tag>(\w{4,} \w{4,}) / } sort keys %all;
my ($phrase) = $all{$sample}[0] =~ /text<tag>(\w{4,} \w{4,}) /;
for my $p ([$phrase, 'phrase of two words'], ["$by_count[0] $by_count[1]", 'phrase of the two commonest']) {
    my $r;
    my $t = median(map { clock(sub { $r = search_exact_phrase($p->[0]) })->[0] } 1 .. 3);
    printf "  phrase search, %-24s %8.2f ms  (%s)\n", "$p->[1]:", 1000 * $t,
        $r->{dates} ? scalar(@{ $r->{dates} }) . ' found' : $r->{message};
}
