# The start path's zip reader: what Archive::Zip writes reads back equal,
# behind leading bytes and before a trailer as in a packed file; and any
# damage gives one "is damaged" line, never a crash, a hang, a warning or
# changed content.
use strict;
use warnings;
use Test::More;
use Archive::Zip qw(:ERROR_CODES :CONSTANTS);
use File::Temp qw(tempdir);
use KYX::Unzip;

my $dir = tempdir(CLEANUP => 1);
srand 20261214;

sub random_bytes {
    my ($n) = @_;
    my $kind = int rand 4;
    return join '', map { chr int rand 256 } 1 .. $n if $kind == 0;
    return join '', map { chr int rand 0x110000 } 1 .. $n if $kind == 1 && do { 1 };
    return ('the same line again ' x $n) if $kind == 2;
    return join '', map { ('0', '1e9', '-', "\n", '\\', '"', "\0")[rand 7] } 1 .. $n;
}

# name => bytes; a zip of them between LEADING and a 58-byte tail.
sub packed_zip {
    my ($members, $leading) = @_;
    my $zip = Archive::Zip->new;
    for my $name (sort keys %$members) {
        my $m = $zip->addString($members->{$name}, $name);
        $m->desiredCompressionMethod(rand() < 0.7 ? COMPRESSION_DEFLATED : COMPRESSION_STORED);
    }
    $zip->addDirectory('lib/');
    my $file = "$dir/zip" . int(rand 1e9);
    open my $fh, '>:raw', $file or die $!;
    print {$fh} $leading;
    $zip->writeToFileHandle($fh, 1) == AZ_OK or die 'cannot write zip';
    print {$fh} 'T' x 58;
    close $fh;
    open my $in, '<:raw', $file or die $!;
    local $/;
    return scalar <$in>;
}

sub read_all {
    my ($bytes, $zip_start) = @_;
    open my $fh, '<:raw', \$bytes or die;
    my @warnings;
    local $SIG{__WARN__} = sub { push @warnings, @_ };
    my %got;
    my $ok = eval {
        my $zip = KYX::Unzip::read_directory($fh, 'test.zip', $zip_start, length($bytes) - 58);
        for my $entry (@{ $zip->{entries} }) {
            $got{ $entry->{name} } = $entry->{dir} ? undef : KYX::Unzip::contents($zip, $entry);
        }
        1;
    };
    return { ok => $ok, error => $@, got => \%got, warnings => \@warnings };
}

my %members;
$members{"lib/M$_.pm"} = do { my $t = random_bytes(int rand 3000); utf8::encode($t) if utf8::is_utf8($t); $t } for 1 .. 200;
$members{'script/empty.pl'} = '';
$members{"data/\x{e9}t\x{e9}.txt"} = "caf\xc3\xa9\n";
my $leading = random_bytes(5000);
utf8::encode($leading) if utf8::is_utf8($leading);
my $bytes = packed_zip(\%members, $leading);

subtest 'what was written reads back equal' => sub {
    my $r = read_all($bytes, length $leading);
    ok($r->{ok}, 'reads') or diag $r->{error};
    my %want = (%members, 'lib/' => undef);
    is_deeply($r->{got}, \%want, 'every member, byte for byte');
    is_deeply($r->{warnings}, [], 'no warnings');
};

my $zip_start = length $leading;
my $cd = rindex($bytes, "PK\001\002", length($bytes) - 58);
$cd = index($bytes, "PK\001\002", $zip_start);
my $eocd = rindex($bytes, "PK\005\006");
my $first_data = $zip_start + 30 + length((sort keys %members)[0]);

subtest 'damage in each region gives one line' => sub {
    my @cases = (
        ['end record signature',      $eocd,          qr/no end of the zip directory/],
        ['directory offset',          $eocd + 16,     qr/the zip directory/],
        ['directory entry signature', $cd,            qr/the zip directory/],
        ['a local header signature',  $zip_start,     qr/its local header/],
        ['a local header name',       $zip_start + 31, qr/its local header/],
        ['a CRC in a local header',   $zip_start + 14, qr/its local header/],
        ['member data',               $first_data + 3, qr/its (?:data does not inflate|CRC|size)/],
        ['a CRC in the directory',    $cd + 16,       qr/its (?:local header|CRC)/],
    );
    for my $case (@cases) {
        my ($label, $at, $what) = @$case;
        my $copy = $bytes;
        substr($copy, $at, 1) = chr(ord(substr($copy, $at, 1)) ^ 0xA5);
        my $r = read_all($copy, $zip_start);
        ok(!$r->{ok}, "$label: refused");
        like($r->{error}, qr/\Atest\.zip is damaged: [^\n]*\n\z/, "$label: one line naming the file");
        like($r->{error}, $what, "$label: says what");
    }
    for my $cut ($eocd + 10, $cd + 20, $zip_start + 100) {
        my $r = read_all(substr($bytes, 0, $cut) . ('T' x 58), $zip_start);
        like($r->{error}, qr/\Atest\.zip is damaged: [^\n]*\n\z/, "cut at $cut: one line");
    }
};

# Any single flipped byte: a clean refusal, or exactly the intact contents
# (the byte was one nobody reads, such as a time stamp).
subtest 'random flips: refused in one line or read unchanged' => sub {
    my %want = (%members, 'lib/' => undef);
    my ($refused, $unchanged, @bad) = (0, 0);
    for (1 .. 400) {
        my $at = $zip_start + int rand(length($bytes) - 58 - $zip_start);
        my $copy = $bytes;
        substr($copy, $at, 1) = chr(ord(substr($copy, $at, 1)) ^ (1 + int rand 255));
        my $r = read_all($copy, $zip_start);
        if (@{ $r->{warnings} }) { push @bad, "flip at $at warned: @{ $r->{warnings} }"; next }
        if (!$r->{ok}) {
            $r->{error} =~ /\Atest\.zip is damaged: [^\n]*\n\z/ ? $refused++ : push @bad, "flip at $at: $r->{error}";
        } elsif (eq_hash($r->{got}, \%want)) {
            $unchanged++;
        } else {
            push @bad, "flip at $at changed what was read";
        }
    }
    is_deeply(\@bad, [], 'no noise, no changed content');
    cmp_ok($refused, '>', 0, 'some flips are refused');
    note "refused $refused, unchanged $unchanged";
};

done_testing;
