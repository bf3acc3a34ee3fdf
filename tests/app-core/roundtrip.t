# Every diary comes back exactly as it was saved: generated diaries with
# strings of every length and kind, through the real encoder and decoder,
# a sample of them through the file, and the cases that once broke it.
# NOCTILOG_SEED=N repeats a run.
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempdir);
use FindBin;
use Noctilog::Database qw(encode_database decode_database write_database read_database database_text
                          read_file_bytes);
use Noctilog::Dump qw(dump_assignment parse_dump);

my $seed = $ENV{NOCTILOG_SEED} // int rand 1e9;
srand $seed;
diag "seed $seed";
my $dir = tempdir(CLEANUP => 1);

my @NUMBER_LIKE = ('12345678901234567890123', '007', '1e5', '0x10', ' 1', '1 ', '-0', '1_000',
                   '+1', '1.0', '.5', '0', '-1', '2147483648', '9999999999', '-9999999999',
                   '99999999999', 'Inf', 'NaN', '0 but true', '00', '-', '');
my @PIECES = ("\\", "\\\\", "'", "\\'", '"', '$x', '@y', '&amp;', '&#xe9;', '&lt;b&gt;', '<tag>',
              "\n", "\r\n", "\t", "\0", ' ', ';', '=>', ',', ')', '}', ']', 'undef');

# A code point from anywhere in Unicode: every plane, surrogates and
# noncharacters included, weighted toward the common ones.
sub any_char {
    my $r = rand;
    return chr(32 + int rand 95) if $r < 0.4;
    return chr(int rand 0x100) if $r < 0.55;
    return chr(0x100 + int rand 0xFF00) if $r < 0.8;
    return chr(0x10000 * (1 + int rand 16) + int rand 0x10000);
}

sub random_string {
    my $r = rand;
    return $NUMBER_LIKE[rand @NUMBER_LIKE] if $r < 0.15;
    # Bytes, as file names and pasted data are: high bytes, no characters.
    return join '', map { chr int rand 256 } 1 .. int rand 40 if $r < 0.25;
    my $len = $r < 0.02 ? 30_000 + int rand 70_000 : int rand 60;
    my $kind = rand;
    # One character or one escape-heavy piece repeated, as in the long
    # entries that used to break the reader.
    return ($PIECES[rand @PIECES] x $len) if $kind < 0.2 && $len > 1000;
    return (any_char() x $len) if $kind < 0.4 && $len > 1000;
    my $s = '';
    while (length $s < $len) { $s .= rand() < 0.3 ? $PIECES[rand @PIECES] : any_char() }
    return $s;
}

sub random_date { sprintf '%04d%02d%02d', 1990 + int rand 40, 1 + int rand 12, 1 + int rand 28 }

sub random_diary {
    my (%dreams, %words);
    for (1 .. int rand 6) {
        my $date = random_date();
        $dreams{$date} = [random_string(), random_string(),
                          rand() < 0.05 ? undef : rand() < 0.5 ? int rand 10 : random_string()];
    }
    for (1 .. int rand 6) {
        my $word = random_string();
        $words{$word} = { map { $_ => (rand() < 0.9 ? 1 : random_string()) } keys %dreams };
    }
    return (\%dreams, \%words);
}

# Reads as Test::More compares, without a line per diary.
sub same { Test::More::eq_hash($_[0][0], $_[1][0]) && Test::More::eq_hash($_[0][1], $_[1][1]) }

subtest 'the cases that once broke the reader' => sub {
    my @cases = (
        ['33,000 Cyrillic characters', "\x{436}" x 33_000],
        ['33,000 backslashes', "\\" x 33_000],
        ['100,000 backslashes', "\\" x 100_000],
        ['an odd run of backslashes before a quote', ("\\" x 33_001) . "'"],
        ['100,000 quotes', "'" x 100_000],
        ['the 23-digit number string', '12345678901234567890123'],
        ['wide characters with sigils', "\$x\@y\x{263a}" x 20_000],
    );
    for my $c (@cases) {
        my ($name, $s) = @$c;
        my @diary = ({ '20090514' => [$s, $s, 5] }, { $s => { '20090514' => $s } });
        my @back = eval { decode_database(encode_database(@diary, 'pw'), 'pw') };
        ok same(\@back, \@diary), "$name: read back equal" or diag $@;
    }
    my @back = decode_database(encode_database({ 'x' => ['12345678901234567890123', '', 5] }, {}, 'pw'), 'pw');
    is $back[0]{x}[0], '12345678901234567890123', 'the 23-digit string keeps every digit';
};

subtest 'generated diaries read back equal' => sub {
    my ($n, $failed) = (2000, 0);
    for my $i (1 .. $n) {
        my @diary = random_diary();
        my @back = eval { decode_database(encode_database(@diary, "pw$i"), "pw$i") };
        next if @back && same(\@back, \@diary);
        $failed++;
        diag "diary $i differs: " . ($@ || 'different values') if $failed <= 3;
    }
    is $failed, 0, "$n diaries, none differs";
};

subtest 'generated diaries saved to a file and opened again' => sub {
    my $db = "$dir/prop.db";
    my $failed = 0;
    for my $i (1 .. 30) {
        my @diary = random_diary();
        my @back = eval { write_database($db, 'pw', @diary); read_database($db, 'pw') };
        $failed++, diag "save $i: " . ($@ || 'different values') unless @back && same(\@back, \@diary);
    }
    is $failed, 0, '30 saves, each opened equal';
};

subtest 'generated diaries and the independent implementation, both ways' => sub {
    my $python = '/usr/bin/python3';
    my $independent = "$FindBin::Bin/independent_db.py";
    open my $fh, '>:raw', "$dir/pass" or die;
    print {$fh} 'pw';
    close $fh;
    for my $i (1 .. 5) {
        my ($dreams, $words) = random_diary();
        $dreams->{20000101} = [("\\'\x{436}&amp;" x 20_000), random_string(), 5];
        write_database("$dir/ours.db", 'pw', $dreams, $words);
        system($python, $independent, 'decrypt', "$dir/pass", "$dir/ours.db", "$dir/ours.txt") == 0
            or return fail("diary $i: independent decrypt failed");
        ok read_file_bytes("$dir/ours.txt") eq database_text($dreams, $words), "diary $i: the same text comes out there";
        open my $out, '>:raw', "$dir/text" or die;
        print {$out} database_text($dreams, $words);
        close $out;
        system($python, $independent, 'encrypt', "$dir/pass", "$dir/text", "$dir/theirs.db") == 0
            or return fail("diary $i: independent encrypt failed");
        my @back = read_database("$dir/theirs.db", 'pw');
        ok same(\@back, [$dreams, $words]), "diary $i: its file opens here equal";
    }
};

# Any tree of maps and lists up to the reader's depth limit, against the
# written text evaluated by Perl itself.
subtest 'nested values and the text Perl reads' => sub {
    my $failed = 0;
    for my $i (1 .. 300) {
        my $depth = 1 + int rand $Noctilog::Dump::MAX_DEPTH - 1;
        my $tree = my $top = {};
        for my $level (1 .. $depth) {
            my $next = rand() < 0.5 ? [] : {};
            if (ref $tree eq 'HASH') { $tree->{ random_string() } = $next; $tree->{ random_string() } = random_string() }
            else { push @$tree, random_string(), $next }
            $tree = $next;
        }
        my $text = dump_assignment('main::tree', $top);
        my $back = eval { parse_dump($text)->{'main::tree'} };
        our %tree;
        my $perl = eval "no strict; package main; $text; \\%main::tree";
        next if $back && Test::More::eq_hash($back, $top) && $perl && Test::More::eq_hash($perl, $back);
        $failed++;
        diag "tree $i (depth $depth) differs: $@" if $failed <= 3;
    }
    is $failed, 0, '300 nested trees';
};

done_testing;
