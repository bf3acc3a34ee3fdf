#!/usr/bin/perl
# Writes a ten-year diary database for benchmarks: 3,650 entries, dream
# texts of 150-300 words drawn from a 20,000-word vocabulary with a Zipf
# frequency spread, some styled runs and line breaks, a few pictures, and
# interpretations of about 100 words; every second dream carries the tag
# #lucid and every tenth #flying; the word index is built the way the
# diary builds it, through the tagged-text writer.
#
#   gen-diary.pl [--years N] [--seed S] --passphrase-file FILE OUT.db
use strict;
use warnings;
use FindBin ();
use lib "$FindBin::RealBin/../../app/lib";
use Getopt::Long qw(:config no_auto_abbrev);
use MIME::Base64 qw(encode_base64);
use POSIX ();
use Noctilog::Database qw(write_database normalize_passphrase);
use Noctilog::OpenDiary;

my ($years, $seed, $pass_file, $help) = (10, 42);
GetOptions('years=i' => \$years, 'seed=i' => \$seed, 'passphrase-file=s' => \$pass_file,
           'help|h' => \$help) or die "Try --help\n";
if ($help || !$pass_file || @ARGV != 1) {
    print "Usage: gen-diary.pl [--years N] [--seed S] --passphrase-file FILE OUT.db\n";
    exit($help ? 0 : 2);
}
my $out = shift;
srand $seed;

my @vocab = make_vocabulary(20_000);
my @cumulative = zipf_weights(scalar @vocab);

sub make_vocabulary {
    my ($n) = @_;
    my %seen;
    my @letters = ('a' .. 'z');
    while (keys %seen < $n) {
        my $len = 2 + int(rand 8);
        $seen{ join '', map { $letters[rand @letters] } 1 .. $len } = 1;
    }
    return sort keys %seen;
}

sub zipf_weights {
    my ($n) = @_;
    my ($sum, @c) = (0);
    for my $rank (1 .. $n) { $sum += 1 / $rank; push @c, $sum }
    return map { $_ / $sum } @c;
}

sub word {
    my $r = rand;
    my ($lo, $hi) = (0, $#cumulative);
    while ($lo < $hi) { my $mid = int(($lo + $hi) / 2); $cumulative[$mid] < $r ? ($lo = $mid + 1) : ($hi = $mid) }
    return $vocab[$lo];
}

sub sentence_text {
    my ($words) = @_;
    my @w = map { word() } 1 .. $words;
    my $text = '';
    for my $i (0 .. $#w) {
        $text .= $w[$i];
        $text .= $i % 17 == 16 ? ".\n" : $i % 7 == 6 ? ', ' : rand() < 0.02 ? "'s " : ' ';
    }
    return $text;
}

# A text widget's dump: plain runs with an occasional styled one.
sub dump_of {
    my ($text, $picture) = @_;
    my @pieces = split /(?<=\n)/, $text;
    my @dump = ('mark', 'current', '1.0');
    my $line = 1;
    for my $p (@pieces) {
        if (rand() < 0.15) {
            my $tag = (qw(ital bold underline))[rand 3];
            push @dump, 'tagon', $tag, "$line.0", 'text', $p, "$line.0", 'tagoff', $tag, "$line.9";
        } else {
            push @dump, 'text', $p, "$line.0";
        }
        $line++;
    }
    push @dump, 'image', 'image1', "$line.0" if $picture;
    return [@dump, 'mark', 'insert', "$line.1", 'text', "\n", "$line.1"];
}

my $picture = encode_base64(join('', map { chr int rand 256 } 1 .. 30_000), "\n");
my $pass = do { open my $fh, '<', $pass_file or die "$pass_file: $!\n"; my $l = <$fh> // ''; chomp $l; normalize_passphrase($l) };

my $start = POSIX::mktime(0, 0, 12, 1, 0, 100);    # 2000-01-01
my $entries = 365 * $years;
my $diary = Noctilog::OpenDiary->new;
for my $n (0 .. $entries - 1) {
    my $date = POSIX::strftime('%Y%m%d', localtime($start + $n * 86400));
    $diary->entries->{$date} = ['', '', 5];
    my $with_picture = $n % 365 == 100;
    my $text = sentence_text(150 + int rand 151);
    $text .= ' #lucid' if $n % 2 == 0;
    $text .= ' #flying' if $n % 10 == 0;
    $diary->update_text($date, dump_of($text, $with_picture),
                image_data => sub { $picture });
    $diary->update_interp($date, dump_of(sentence_text(90 + int rand 21)));
    $diary->update_intensity($date, int rand 10);
    print STDERR "generated $n of $entries entries\n" if $n && $n % 1000 == 0;
}
write_database($out, $pass, $diary->entries, $diary->word_index);
printf STDERR "%s: %d entries, %d index words\n", $out, $diary->entry_count, scalar keys %{ $diary->word_index };
