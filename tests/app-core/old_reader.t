# Files saved here open with the libraries the diary's file format comes
# from: Crypt::CBC in its salted-header mode with Crypt::Blowfish and
# space padding, IO::Uncompress::Gunzip, and Perl's own eval of the text
# (what an older Noctilog, or the program it grew from, runs). And files
# those libraries write open here.
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempdir);
use Crypt::CBC;
use IO::Compress::Gzip qw(gzip $GzipError);
use IO::Uncompress::Gunzip qw(gunzip $GunzipError);
use Data::Dumper ();
use Noctilog::Database qw(write_database read_database read_file_bytes);
use Noctilog::TaggedText qw(encode_string);

my $dir = tempdir(CLEANUP => 1);
srand($ENV{OLD_READER_SEED} // 14);

sub cbc {
    my ($pass) = @_;
    return Crypt::CBC->new(-pass => $pass, -cipher => 'Blowfish', -header => 'salt',
        -pbkdf => 'opensslv1', -keysize => 56, -padding => 'space', -nodeprecate => 1);
}

# The old reader: decrypt, inflate, eval.
sub old_read {
    my ($file, $pass) = @_;
    my $plain = cbc($pass)->decrypt(read_file_bytes($file));
    my $text;
    gunzip(\$plain => \$text) or die "gunzip: $GunzipError\n";
    no strict 'vars';
    local (%main::dreams_bydate, %main::word_date);
    eval "package main; $text; 1" or die $@;
    return ({ %main::dreams_bydate }, { %main::word_date });
}

# The old writer: Data::Dumper's defaults, gzip, encrypt.
sub old_write {
    my ($file, $pass, $dreams, $words) = @_;
    local $Data::Dumper::Indent = 2;
    my $text = Data::Dumper->Dump([$dreams], ['*main::dreams_bydate']) . ";\n"
             . Data::Dumper->Dump([$words], ['*main::word_date']);
    my $gz;
    gzip(\$text => \$gz, Minimal => 0, Name => undef) or die "gzip: $GzipError\n";
    open my $fh, '>:raw', $file or die "$file: $!";
    print {$fh} cbc($pass)->encrypt($gz);
    close $fh or die "$file: $!";
}

my @pieces = ("it's", '\\', "'", '"', "\n", "\r\n", "\t", '&amp;', '<tag>', '12345678901', '007', '-0', '5',
              "caf\x{e9}", "\x{263a}", "\x{1F600}", '$x', '@y', ' ', 'text<tag>', '1.0<tag>');
sub random_text { join '', map { $pieces[rand @pieces] } 1 .. int rand 30 }

# Diaries of every size around a block boundary, so that every amount of
# padding (none included) is written.
for my $n (1 .. 40) {
    my (%dreams, %words);
    for my $d (1 .. $n) {
        my $date = sprintf '2009%02d%02d', 1 + int(($d - 1) / 28), 1 + ($d - 1) % 28;
        $dreams{$date} = [encode_string(random_text()), random_text(), int rand 10];
        $words{ lc($pieces[rand @pieces]) =~ s/\W//gr || 'w' }{$date} = 1;
    }
    my $pass = "pass phrase $n";
    write_database("$dir/new.db", $pass, \%dreams, \%words);
    my @old = eval { old_read("$dir/new.db", $pass) };
    is_deeply \@old, [\%dreams, \%words], "diary $n: saved here, read by the old reader" or diag $@;
    old_write("$dir/old.db", $pass, \%dreams, \%words);
    is_deeply [read_database("$dir/old.db", $pass)], [\%dreams, \%words], "diary $n: saved by the old writer, read here";
}

done_testing;
