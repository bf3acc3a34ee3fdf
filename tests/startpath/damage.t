# A damaged packed file ends with one line naming it and status 2: cut at
# every boundary between its regions, or with one byte flipped in each of
# them. Where the kind of damage is certain the line tells it in the words
# the contract table gives that kind, whichever stage (launcher, host,
# bootstrap) finds it. It never crashes, hangs, prints interpreter noise,
# needs the machine's perl, runs changed code with success, turns into the
# plain loader, keeps a damaged host, library or unpacked tree, or spoils
# the cache that the intact file shares with it.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib", "$FindBin::Bin/../packed/lib", "$FindBin::Bin/../native/lib";
use PackedTest;
use PackedFile 'carried_sections';
use StartPath;
use KYX::Contract qw(damage_text TRAILER_SIZE CACHE_TAG_OFFSET LENGTH_OFFSET MAGIC_OFFSET ZIP_LOCAL_TAG);

my $dir = scratch();
my $program = greeting_program($dir, 'greet');
my $tail = read_tail($program);
my $data = $tail->{data};
my $size = length $data;
my $trailer = $size - TRAILER_SIZE;

# The plain loader would run its first argument as a script: this one leaves
# a mark if it ever runs.
my $marker = "$dir/evil-ran";
my $evil = spew("$dir/evil.pl", "open my \$fh, '>', '$marker'; print \"evil\\n\"; exit 0;\n");
my @args = ($evil, 'world');
my $intact_output = "hello @args\n";

# Where the regions lie: the carried host (deflated) inside the launcher
# image, FILE records, zip local headers and data,
# central directory, end record, cache-name block, length field, magic.
my $host = slurp("$PackedTest::BUILD/native/kyx-host");
my $sections = carried_sections($program);
my ($host_at, $host_stored) = @{ $sections->{host} };

my ($records, $zip_at) = parse_records($tail);
my %record = map { $_->{path} => $_ } @$records;
my %member;
for (my $pos = $zip_at; substr($data, $pos, 4) eq ZIP_LOCAL_TAG;) {
    my ($compressed, $name_length, $extra_length) = unpack 'x18 V x4 v v', substr($data, $pos, 30);
    my $name = substr($data, $pos + 30, $name_length);
    my $data_at = $pos + 30 + $name_length + $extra_length;
    $member{$name} = { header => $pos, data => $data_at, length => $compressed };
    $pos = $data_at + $compressed;
}
my $end_record = $trailer - 22;
die "no zip end record where expected\n" unless substr($data, $end_record, 4) eq "PK\005\006";
my $central = unpack 'V', substr($data, $end_record + 16, 4);
my $script = $member{'script/greet.pl'} or die "no script member\n";
my $module = $member{'lib/Greeting.pm'} or die "no module member\n";
my $content_of = sub { my $r = $record{$_[0]} or die "no record $_[0]\n"; $r->{offset} + 12 + length($r->{name}) };

# What a case must give: the damage code of the contract table (with what
# it names), 'fails' (one clean line; which kind depends on the byte), or
# 'fails or unchanged' (the byte was never used, or only names the cache).
my @cuts = (
    ['launcher image, where the carried host begins', $host_at,                                 'IMAGE_CUT'],
    ['inside the carried host',                       $host_at + int($host_stored / 2),        'IMAGE_CUT'],
    ['where the carried host ends',                   $host_at + $host_stored,                  'IMAGE_CUT'],
    ['the last byte of the launcher image',           $tail->{loader_length} - 1,               'IMAGE_CUT'],
    ['end of the loader, before the FILE records',    $tail->{loader_length},                   'NO_TRAILER'],
    ['inside the first FILE record header',           $records->[0]{offset} + 6,                'NO_TRAILER'],
    ['between two FILE records',                      $records->[10]{offset},                   'NO_TRAILER'],
    ['inside a FILE record content',                  $content_of->($records->[10]{path}) + 3,  'NO_TRAILER'],
    ['start of the zip archive',                      $zip_at,                                  'NO_TRAILER'],
    ['inside a zip local header',                     $script->{header} + 10,                   'NO_TRAILER'],
    ['inside member data',                            $script->{data} + 2,                      'NO_TRAILER'],
    ['start of the central directory',                $central,                                 'NO_TRAILER'],
    ['start of the zip end record',                   $end_record,                              'NO_TRAILER'],
    ['start of the cache-name block',                 $trailer,                                 'NO_TRAILER'],
    ['inside the length field',                       $trailer + LENGTH_OFFSET + 2,             'NO_TRAILER'],
    ['start of the magic',                            $trailer + MAGIC_OFFSET,                  'NO_TRAILER'],
    ['last byte missing',                             $size - 1,                                'NO_TRAILER'],
);

my @flips = (
    ['inside the carried host',              $host_at + int($host_stored / 2),        [CARRIED => 'interpreter host']],
    ['the carried host\'s last byte',        $host_at + $host_stored - 1,             [CARRIED => 'interpreter host']],
    ['the carried host\'s first byte',       $host_at,                                [CARRIED => 'interpreter host']],
    ['first FILE record tag',                $records->[0]{offset},                   'REGION_MISSED'],
    ['first FILE record name length',        $records->[0]{offset} + 4,               'RECORD_CUT'],
    ['content of the strict.pm record',      $content_of->('strict.pm') + 20,         [RECORD_CRC => 'strict.pm']],
    ['content of the KYX.pm record',         $content_of->('KYX.pm') + 200,           [RECORD_CRC => 'KYX.pm']],
    ['signature of the first local header',  $zip_at,                                 'NO_ZIP'],
    ['CRC in the script\'s local header',    $script->{header} + 14,                  [MEMBER_HEADER => 'script/greet.pl']],
    ['name length in the script\'s local header', $script->{header} + 26,            [MEMBER_HEADER => 'script/greet.pl']],
    ['the script\'s data',                   $script->{data} + int($script->{length} / 2), 'fails'],
    ['the carried module\'s data',           $module->{data} + int($module->{length} / 2), 'fails'],
    ['signature of the central directory',   $central,                                'ZIP_DIRECTORY'],
    ['signature of the zip end record',      $end_record,                             'ZIP_END'],
    ['first character of the cache name',    $trailer,                                'fails or unchanged'],
    ['"CACHE" tag',                          $trailer + CACHE_TAG_OFFSET + 2,         'CACHE_BLOCK'],
    ['the cache name\'s padding',            $trailer + CACHE_TAG_OFFSET - 2,         'CACHE_BLOCK'],
    ['high byte of the length field',        $trailer + LENGTH_OFFSET,                'LENGTH_RANGE'],
    ['middle of the magic',                  $trailer + MAGIC_OFFSET + 3,             'NO_TRAILER'],
);

# With the machine's perl hidden where the test may hide it: a damaged file
# is told by what it carries, not by a perl it finds.
my @hidden = $> == 0 ? ($NO_PERL) : ();

my $case = 0;
sub try_damaged {
    my ($label, $bytes, $expect) = @_;
    my $base = "$dir/base" . ++$case;          # a fresh cache: the damaged copy starts cold
    mkdir $base;
    my $copy = spew("$dir/damaged-$case", $bytes, 0755);
    # With arguments, and without (where the plain loader would print its usage).
    for my $given ([@args], []) {
        my $r = run([@hidden, $copy, @$given], env => { TMPDIR => $base }, timeout => 20);
        my @problems = failure_problems($r, $copy);
        if (@problems && $expect eq 'fails or unchanged') {
            my $unchanged = $r->{status} == 0 && $r->{err} eq '' && $r->{out} eq ($given->[0] ? $intact_output : "hello \n");
            @problems = $unchanged ? () : ('neither a clean failure nor an unchanged run', @problems);
        }
        if (ref $expect || $expect !~ /\Afails/) {
            my $said = "$copy: $copy is damaged: " . damage_text(ref $expect ? @$expect : $expect) . ".\n";
            push @problems, "not the words of its kind: $r->{err}" if !@problems && $r->{err} ne $said;
        }
        is(join("; ", @problems), "", "$label (" . @$given . " arguments): "
           . ($expect =~ /\Afails/ ? 'one line naming the file, status 2' : "told as its damage"));
    }
    ok(!-e $marker, "$label: never runs its first argument as a script");

    # Nothing damaged is kept: the carried host is cached only as the
    # build's own, and no unpacked tree is left to trust.
    my %original = ("damaged-$case" => $host);
    my @bad = grep { my ($name) = m{([^/]+)\z}; slurp($_) ne $original{$name} }
              grep { -f } map { glob "$base/kyx-*/cache-*/$_" } keys %original;
    push @bad, glob "$base/kyx-*/cache-*/inc" unless $expect eq 'fails or unchanged';
    is("@bad", '', "$label: nothing damaged is kept");
    unlink $marker, $copy;

    # The intact file, sharing the cache name and base, still runs as before.
    my $good = run([$program, @args], env => { TMPDIR => $base }, timeout => 60);
    is("$good->{status} $good->{out}", "0 $intact_output", "$label: the intact file runs unchanged afterwards")
        or diag $good->{err};
    system('rm', '-rf', $base);
}

try_damaged("cut at $_->[0]", substr($data, 0, $_->[1]), $_->[2]) for @cuts;
for my $flip (@flips) {
    my ($label, $at, $expect) = @$flip;
    my $bytes = $data;
    substr($bytes, $at, 1) = chr(ord(substr($bytes, $at, 1)) ^ 0xff);
    try_damaged("flip in $label", $bytes, $expect);
}

# The length field a little off, either way: short of the region, or
# reaching back into the launcher's image.
for my $edit (['3 less', -3, 'REGION_MISSED'], ['1 more', 1, 'LENGTH_RANGE']) {
    my ($label, $by, $expect) = @$edit;
    my $bytes = $data;
    substr($bytes, $trailer + LENGTH_OFFSET, 4) = pack 'N', $tail->{length} + $by;
    try_damaged("the length field $label", $bytes, $expect);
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
