#!/usr/bin/perl
# The diary's database files are the same on both systems: noctilog-db of
# the source tree, run by the Windows Perl under wine, checks, dumps and
# exports a database this machine's Perl wrote, and writes one (with .old
# and the lock, as every save does) that this machine reads back entry for
# entry.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/../../app/lib", "$FindBin::Bin/lib";
use WindowsPerlTest;
use Noctilog::Database qw(write_database read_database database_text);
use Noctilog::Dump qw(parse_dump);

my $tree = $ENV{KYX_WINDOWS_PERL} or plan skip_all => 'KYX_WINDOWS_PERL is not set';
my $scratch = $ENV{KYX_TEST_SCRATCH} or die "KYX_TEST_SCRATCH is not set\n";
plan skip_all => 'no CryptX in the Windows Perl (tools/windows-modules/build.sh)'
    unless -d "$tree/site/lib/Crypt";

my $tool = windows_path("$FindBin::Bin/../../app/script/noctilog-db");
my $dir = "$scratch/diary";
mkdir $dir or die "$dir: $!\n";
my $pass_file = "$dir/pass";
my $pass = "nacht \x{263E} traum";
{ open my $fh, '>:encoding(UTF-8)', $pass_file or die; print {$fh} "$pass\n"; }
utf8::encode(my $pass_bytes = $pass);

# Runs noctilog-db under wine; returns (its standard output with LF ends,
# exit code), its standard error (and wine's) in $dir/stderr.
sub db_tool {
    my (@args) = @_;
    my $pid = open my $out, '-|';
    die "fork: $!\n" unless defined $pid;
    if (!$pid) {
        open STDERR, '>', "$dir/stderr";
        chdir $dir or die;
        exec 'wine', "$tree/bin/perl.exe", $tool, '--passphrase-file', windows_path($pass_file), @args;
        exit 127;
    }
    my $text = do { local $/; <$out> } // '';
    close $out;
    $text =~ s/\r\n/\n/g;
    return ($text, $? >> 8);
}

my %dreams = (
    '20261213' => ["Ein Flu\x{df} aus Glas \x{263E}\nzweite Zeile", 'Deutung', 7],
    '20261214' => ['a plain night', '', 3],
);
my %words = ('flu' => { '20261213' => 1 }, 'night' => { '20261214' => 1 });
my $linux_db = "$dir/linux.db";
write_database($linux_db, $pass_bytes, \%dreams, \%words);
my $text = database_text(\%dreams, \%words);

subtest 'a database written on Linux, read on Windows' => sub {
    my ($out, $rc) = db_tool('check', windows_path($linux_db));
    is $rc, 0, 'check succeeds' or diag `cat $dir/stderr`;
    like $out, qr/\b2 entries\b/, 'both entries';
    ($out, $rc) = db_tool('dump', windows_path($linux_db));
    is $rc, 0, 'dump succeeds';
    # The maps' pairs come in no particular order.
    is_deeply parse_dump($out), parse_dump($text), 'the same database text';
    ($out, $rc) = db_tool('export', '--format', 'json', windows_path($linux_db), windows_path("$dir/export.json"));
    is $rc, 0, 'export succeeds' or diag `cat $dir/stderr`;
    ok -s "$dir/export.json", 'the export is written';
};

subtest 'a database written on Windows, read on Linux' => sub {
    my $windows_db = "$dir/windows.db";
    { open my $fh, '>:raw', "$dir/text" or die; print {$fh} $text; }
    my ($out, $rc) = db_tool('load', windows_path("$dir/text"), windows_path($windows_db));
    is $rc, 0, 'load writes a new database' or diag `cat $dir/stderr`;
    my ($back) = eval { read_database($windows_db, $pass_bytes) };
    is_deeply $back, \%dreams, 'every entry as written' or diag $@;
    # The same text again changes nothing; another text keeps this one as .old.
    my %later = (%dreams, '20261215' => $dreams{'20261214'});
    { open my $fh, '>:raw', "$dir/text" or die; print {$fh} database_text(\%later, \%words); }
    ($out, $rc) = db_tool('load', windows_path("$dir/text"), windows_path($windows_db));
    is $rc, 0, 'a second save replaces it' or diag `cat $dir/stderr`;
    my ($now) = eval { read_database($windows_db, $pass_bytes) };
    is_deeply $now, \%later, 'the new version is read' or diag $@;
    ok -f "$windows_db.old" && -f "$windows_db.lock", 'the previous version kept as .old, the lock file beside';
    my ($old) = eval { read_database("$windows_db.old", $pass_bytes) };
    is_deeply $old, \%dreams, '.old reads on Linux too';
    is scalar(() = glob "$dir/windows.db.new.*"), 0, 'no staging file left';
    ($out, $rc) = db_tool('export', '--format', 'json', windows_path($linux_db), windows_path("$dir/export.json"));
    isnt $rc, 0, 'export refuses to replace its earlier output';
};

done_testing;
