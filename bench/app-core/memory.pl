#!/usr/bin/perl
# Peak memory and time of a large diary's load and save: a JSON export of
# one entry of N MB is loaded with noctilog-db, then opened and saved as
# the window does it (read, decode, install, change the entry, save). Each
# is its own process, measured by /usr/bin/time -v; the peak is reported
# against the size of the JSON file.
#
#   memory.pl [--sizes 20,100] [--lib DIR]
#
# --lib measures the Noctilog modules (and noctilog-db) of another tree:
# DIR is that tree's app/ directory.
use strict;
use warnings;
use FindBin ();
use Getopt::Long qw(:config no_auto_abbrev);

my $USAGE = "Usage: bench/app-core/memory.pl [--sizes MB,MB,...] [--lib APP-DIR]\n";
my $app = "$FindBin::RealBin/../../app";
my ($sizes, $help) = ('20,100', 0);
GetOptions('sizes=s' => \$sizes, 'lib=s' => \$app, 'help|h' => \$help) or die $USAGE;
if ($help) { print $USAGE; exit 0 }
-x '/usr/bin/time' or die "memory.pl needs /usr/bin/time (Debian package time)\n";

my $out = ($ENV{BUILD} // "$FindBin::RealBin/../../build") . '/bench-app-core/memory';
mkdir $_ for grep { !-d } "$out/..", $out;
write_file("$out/pass", "benchmark passphrase\n");

printf "%-6s %-6s %10s %8s %8s\n", 'MB', 'step', 'peak MB', 'x input', 'seconds';
for my $mb (split /,/, $sizes) {
    my $json = "$out/one-entry-$mb.json";
    make_json($json, $mb) unless -s $json;
    my $input = -s $json;
    my $db = "$out/one-entry-$mb.db";
    unlink $db, "$db.old";
    report($mb, 'load', $input, $^X, "-I$app/lib", "$app/script/noctilog-db", '--passphrase-file', "$out/pass",
           'load', '--format', 'json', $json, $db);
    report($mb, 'save', $input, $^X, "-I$app/lib", '-e', <<'PERL', $db, "$out/pass");
use strict; use warnings;
use Noctilog::Database qw(normalize_passphrase read_file_version decode_database write_database);
use Noctilog::OpenDiary;
my ($db, $pass_file) = @ARGV;
open my $fh, '<', $pass_file or die "$!\n";
chomp(my $pass = <$fh>);
$pass = normalize_passphrase($pass);
my ($bytes, $version) = read_file_version($db);
my ($dreams, $words) = decode_database($bytes, $pass);
undef $bytes;
my $diary = Noctilog::OpenDiary->new;
$diary->install($dreams, $words, $db, $pass);
undef $_ for $dreams, $words;
my ($date) = keys %{ $diary->entries };
$diary->entry($date)->[0] .= ' changed';
write_database($db, $pass, $diary->entries, $diary->word_index, expect => $version)->{written} or die "not written\n";
PERL
}

# Runs a command under /usr/bin/time -v and prints its peak and time.
sub report {
    my ($mb, $step, $input, @cmd) = @_;
    my $pid = open(my $err, '-|') // die "cannot fork: $!\n";
    if (!$pid) {
        open STDERR, '>&', \*STDOUT or die;
        open STDOUT, '>', '/dev/null' or die;
        exec '/usr/bin/time', '-v', @cmd or die "cannot run /usr/bin/time: $!\n";
    }
    my $text = do { local $/; <$err> };
    close $err;
    die "$step of $mb MB failed:\n$text" if $?;
    my ($kb) = $text =~ /Maximum resident set size \(kbytes\): (\d+)/;
    my ($m, $s) = $text =~ /Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (?:\d+:)?(\d+):([\d.]+)/;
    printf "%-6s %-6s %10.1f %8.2f %8.2f\n", $mb, $step, $kb / 1024, $kb * 1024 / $input, 60 * $m + $s;
}

# A diary export of one entry whose dream is about $mb MB of words.
sub make_json {
    my ($file, $mb) = @_;
    print STDERR "writing $file ...\n";
    srand 24;
    my @words = map { join '', map { ('a' .. 'z')[rand 26] } 1 .. 3 + int rand 8 } 1 .. 20_000;
    open my $fh, '>', "$file.part" or die "cannot write $file.part: $!\n";
    print {$fh} '{"format":"noctilog-diary","version":1,"entries":[{"date":"20260101","intensity":3,"dream":"';
    for (my $n = 0; $n < $mb * 1e6;) {
        my $line = join(' ', map { $words[int(rand(1) ** 3 * @words)] } 1 .. 200) . '.\n';
        print {$fh} $line;
        $n += length $line;
    }
    print {$fh} qq(","interpretation":"x"}]}\n);
    close $fh or die "cannot write $file.part: $!\n";
    rename "$file.part", $file or die "cannot write $file: $!\n";
}

sub write_file {
    my ($file, $text) = @_;
    open my $fh, '>', $file or die "cannot write $file: $!\n";
    print {$fh} $text;
    close $fh or die "cannot write $file: $!\n";
}
