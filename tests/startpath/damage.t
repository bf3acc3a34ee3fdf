# A damaged packed file ends with one line naming it and status 2: cut at
# every boundary between its regions, or with one byte flipped in each of
# them. It never crashes, hangs, prints interpreter noise, runs changed code
# with success, turns into the plain loader, or spoils the cache that the
# intact file shares with it.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib", "$FindBin::Bin/../packed/lib";
use PackedTest;
use StartPath;

my $dir = scratch();
my $program = greeting_program($dir, 'greet');
my $tail = read_tail($program);
my $data = $tail->{data};
my $size = length $data;

# The plain loader would run its first argument as a script: this one leaves
# a mark if it ever runs.
my $marker = "$dir/evil-ran";
my $evil = spew("$dir/evil.pl", "open my \$fh, '>', '$marker'; print \"evil\\n\"; exit 0;\n");
my @args = ($evil, 'world');
my $intact_output = "hello @args\n";

# Where the regions lie: the carried host and interpreter library inside the
# launcher image, FILE records, zip local headers and data, central
# directory, end record, cache-name block, length field, magic.
my $host = slurp("$PackedTest::BUILD/native/kyx-host");
my ($libperl_path) = `ldd $PackedTest::BUILD/native/kyx-host` =~ m{libperl\S* => (\S+)};
my $libperl = slurp($libperl_path);
my $host_at = index($data, $host);
my $libperl_at = index($data, $libperl);
die "the carried host or libperl is not in $program\n" if $host_at < 0 || $libperl_at < 0;

my ($records, $zip_at) = parse_records($tail);
my %record = map { $_->{path} => $_ } @$records;
my %member;
for (my $pos = $zip_at; substr($data, $pos, 4) eq "PK\003\004";) {
    my ($compressed, $name_length, $extra_length) = unpack 'x18 V x4 v v', substr($data, $pos, 30);
    my $name = substr($data, $pos + 30, $name_length);
    my $data_at = $pos + 30 + $name_length + $extra_length;
    $member{$name} = { header => $pos, data => $data_at, length => $compressed };
    $pos = $data_at + $compressed;
}
my $end_record = $size - 58 - 22;
die "no zip end record where expected\n" unless substr($data, $end_record, 4) eq "PK\005\006";
my $central = unpack 'V', substr($data, $end_record + 16, 4);
my $script = $member{'script/greet.pl'} or die "no script member\n";
my $module = $member{'lib/Greeting.pm'} or die "no module member\n";
my $content_of = sub { my $r = $record{$_[0]} or die "no record $_[0]\n"; $r->{offset} + 12 + length($r->{name}) };

my @cuts = (
    ['launcher image, where the carried host begins', $host_at],
    ['inside the carried host',                       $host_at + int(length($host) / 2)],
    ['where the carried libperl begins',              $libperl_at],
    ['inside the carried libperl',                    $libperl_at + int(length($libperl) / 2)],
    ['where the carried libperl ends',                $libperl_at + length $libperl],
    ['end of the loader, before the FILE records',    $tail->{loader_length}],
    ['inside the first FILE record header',           $records->[0]{offset} + 6],
    ['between two FILE records',                      $records->[10]{offset}],
    ['inside a FILE record content',                  $content_of->($records->[10]{path}) + 3],
    ['start of the zip archive',                      $zip_at],
    ['inside a zip local header',                     $script->{header} + 10],
    ['inside member data',                            $script->{data} + 2],
    ['start of the central directory',                $central],
    ['start of the zip end record',                   $end_record],
    ['start of the cache-name block',                 $size - 58],
    ['inside the length field',                       $size - 10],
    ['start of the magic',                            $size - 8],
    ['last byte missing',                             $size - 1],
);

# Flips: 'fails' must give the one-line failure; 'no silent change' may also
# run, but then exactly as the intact file does (the byte was never used, or
# it only names the cache).
my @flips = (
    ['inside the carried host',              $host_at + int(length($host) / 2),       'fails'],
    ['inside the carried libperl',           $libperl_at + int(length($libperl) / 2), 'fails'],
    ['first FILE record tag',                $records->[0]{offset},                   'fails'],
    ['first FILE record name length',        $records->[0]{offset} + 4,               'fails'],
    ['content of the strict.pm record',      $content_of->('strict.pm') + 20,         'no silent change'],
    ['content of the KYX.pm record',         $content_of->('KYX.pm') + 200,           'no silent change'],
    ['signature of the first local header',  $zip_at,                                 'fails'],
    ['CRC in the script\'s local header',    $script->{header} + 14,                  'fails'],
    ['name length in the script\'s local header', $script->{header} + 26,            'fails'],
    ['the script\'s data',                   $script->{data} + int($script->{length} / 2), 'fails'],
    ['the carried module\'s data',           $module->{data} + int($module->{length} / 2), 'fails'],
    ['signature of the central directory',   $central,                                'fails'],
    ['signature of the zip end record',      $end_record,                             'fails'],
    ['first character of the cache name',    $size - 58,                              'no silent change'],
    ['"CACHE" tag',                          $size - 16,                              'no silent change'],
    ['high byte of the length field',        $size - 12,                              'fails'],
    ['low byte of the length field',         $size - 9,                               'fails'],
    ['middle of the magic',                  $size - 5,                               'fails'],
);

my $case = 0;
sub try_damaged {
    my ($label, $bytes, $expect) = @_;
    my $base = "$dir/base" . ++$case;          # a fresh cache: the damaged copy starts cold
    mkdir $base;
    my $copy = spew("$dir/damaged-$case", $bytes, 0755);
    my $r = run([$copy, @args], env => { TMPDIR => $base }, timeout => 20);
    my @problems = failure_problems($r, $copy);
    if (@problems && $expect eq 'no silent change') {
        my $unchanged = $r->{status} == 0 && $r->{out} eq $intact_output && $r->{err} eq '';
        @problems = $unchanged ? () : ('neither a clean failure nor an unchanged run', @problems);
    }
    is(join("; ", @problems), "", "$label: " . ($expect eq 'fails' ? 'one line naming the file, status 2' : 'fails cleanly or runs unchanged'));
    ok(!-e $marker, "$label: never runs its first argument as a script");
    unlink $marker, $copy;

    # The intact file, sharing the cache name and base, still runs as before.
    my $good = run([$program, @args], env => { TMPDIR => $base }, timeout => 60);
    is("$good->{status} $good->{out}", "0 $intact_output", "$label: the intact file runs unchanged afterwards")
        or diag $good->{err};
    system('rm', '-rf', $base);
}

try_damaged("cut at $_->[0]", substr($data, 0, $_->[1]), 'fails') for @cuts;
for my $flip (@flips) {
    my ($label, $at, $expect) = @$flip;
    my $bytes = $data;
    substr($bytes, $at, 1) = chr(ord(substr($bytes, $at, 1)) ^ 0xff);
    try_damaged("flip in $label", $bytes, $expect);
}

# Without its zip signature the file must still not obey the plain loader's
# options: -B -O would write a new plain loader.
{
    my $bytes = $data;
    substr($bytes, $zip_at, 1) = chr(ord(substr($bytes, $zip_at, 1)) ^ 0xff);
    my $copy = spew("$dir/no-zip-signature", $bytes, 0755);
    mkdir "$dir/base-options";
    my $r = run([$copy, '-q', '-B', "-O$dir/written"], env => { TMPDIR => "$dir/base-options" }, timeout => 20);
    ok(!-e "$dir/written", 'a damaged zip signature: the plain loader\'s -O is not obeyed')
        or diag "status $r->{status}: $r->{err}";
}

done_testing;
