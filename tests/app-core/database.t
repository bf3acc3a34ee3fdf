# The database file: byte layout checked against an independent
# implementation in both directions, passphrases, the save sequence and
# every failure leaving the previous state alone.
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempdir);
use FindBin;
use Noctilog::Database qw(normalize_passphrase database_text parse_database_text
    encrypt_bytes decrypt_bytes gzip_text gunzip_or_text encode_database
    decode_database read_database write_database read_file_bytes read_file_version);
use Noctilog::TaggedText qw(encode_string);
use Noctilog::OpenDiary;

my $dir = tempdir(CLEANUP => 1);
my $python = '/usr/bin/python3';
my $independent = "$FindBin::Bin/independent_db.py";

sub spew { my ($f, $b) = @_; open my $fh, '>:raw', $f or die "$f: $!"; print {$fh} $b; close $fh }

# Every kind of character an entry can hold, as the writer stores it.
my $typed = qq{It's "quoted" -- and --- then\n'lone' ' & <b> > caf\x{e9} \x{1F600}\r\ttab 'end'};
my %dreams = (
    '20090514' => [encode_string($typed), "text<tag>$typed<tag>1.0<tag>", 7],
    '20090515' => ['', '', 5],
);
my %words = ("caf\x{e9}" => { '20090514' => 1 }, 'quoted' => { '20090514' => 1, '20090515' => 1 });

subtest 'files written here open with the independent implementation' => sub {
    spew("$dir/pass", 'two words');
    write_database("$dir/ours.db", 'two words', \%dreams, \%words);
    my $bytes = read_file_bytes("$dir/ours.db");
    is substr($bytes, 0, 8), 'Salted__', 'magic';
    is((length($bytes) - 16) % 8, 0, 'whole blocks');
    system($python, $independent, 'decrypt', "$dir/pass", "$dir/ours.db", "$dir/ours.txt") == 0
        or return fail('independent decrypt failed');
    is read_file_bytes("$dir/ours.txt"), database_text(\%dreams, \%words), 'same database text';
    my ($d, $w) = parse_database_text(read_file_bytes("$dir/ours.txt"));
    is_deeply [$d, $w], [\%dreams, \%words], 'and it holds our entries';
};

subtest 'files written by the independent implementation open here' => sub {
    spew("$dir/text", database_text(\%dreams, \%words));
    system($python, $independent, 'encrypt', "$dir/pass", "$dir/text", "$dir/theirs.db") == 0
        or return fail('independent encrypt failed');
    my ($d, $w) = read_database("$dir/theirs.db", 'two words');
    is_deeply [$d, $w], [\%dreams, \%words], 'entries and index read back';
};

subtest 'gzip header and padding' => sub {
    my $gz = gzip_text('x' x 100, 1_234_567_890);
    is unpack('V', substr($gz, 4, 4)), 1_234_567_890, 'save time as modification time';
    is ord(substr($gz, 3, 1)) & 0x08, 0, 'no file name';
    # Find a text whose gzip member is a whole number of blocks.
    my ($text, $plain);
    for my $n (1 .. 200) {
        $text = "%main::dreams_bydate = ();\n;\n%main::word_date = ("
              . join(',', map { "'w$_' => {}" } 1 .. $n) . ");\n";
        $plain = gzip_text($text, 1);
        last if length($plain) % 8 == 0;
    }
    is length($plain) % 8, 0, 'found a plaintext of whole blocks';
    my $enc = encrypt_bytes($plain, 'pw');
    is length($enc), 16 + length($plain), 'no padding block added';
    is decrypt_bytes($enc, 'pw'), $plain, 'decrypts to the same bytes';
    spew("$dir/blocks.db", $enc);
    spew("$dir/pw", 'pw');
    system($python, $independent, 'decrypt', "$dir/pw", "$dir/blocks.db", "$dir/blocks.txt") == 0
        && is(read_file_bytes("$dir/blocks.txt"), $text, 'and opens with the independent implementation')
        or fail('independent decrypt of the unpadded file');
    # A plain (not gzip) text is taken as it is, minus the padding blanks.
    my $raw = database_text({ '20090101' => ['a', 'b', 1] }, {});
    my $file = encrypt_bytes($raw, 'pw');
    my ($d) = decode_database($file, 'pw');
    is_deeply $d, { '20090101' => ['a', 'b', 1] }, 'uncompressed text accepted';
};

subtest 'a save streams the very bytes of the whole-text encoding' => sub {
    # Texts whose compressed form is one block, a few, or several chunks
    # long (random bytes do not compress), with every padding length.
    srand 24;
    my @texts = ('', map({ 'x' x $_ } 1 .. 9), "\x{263a}'\\" x 40_000,
                 join('', map { chr rand 256 } 1 .. 3_200_000));
    for my $text (@texts) {
        my @tables = ({ '20090101' => [$text, "b\x{e9}", 5], '20090102' => ['', undef, 0] }, { w => { '20090101' => 1 } });
        my %opt = (salt => 'saltsalt', mtime => 1_234_567);
        unlink "$dir/stream.db";
        my $saved = write_database("$dir/stream.db", 'pw', @tables, %opt);
        my $want = encode_database(@tables, 'pw', %opt);
        my $name = length($text) . ' characters';
        ok read_file_bytes("$dir/stream.db") eq $want, "$name: the same bytes";
        is $saved->{version}, (read_file_version("$dir/stream.db"))[1], "$name: the version of those bytes";
        is_deeply [read_database("$dir/stream.db", 'pw')], \@tables, "$name: read back";
    }
};

subtest 'passphrase normalisation' => sub {
    my @cases = (
        ["  two   words\t ", 'two words'],
        ["one\n\ntwo", 'one two'],
        [' x ', ' x '],
        [' x', ' x'],
        ['', ''],
        ['   ', ' '],
        ['ab', 'ab'],
    );
    is normalize_passphrase($_->[0]), $_->[1], "normalises '$_->[0]'" for @cases;
    write_database("$dir/norm.db", normalize_passphrase('  red   house '), \%dreams, {});
    ok eval { read_database("$dir/norm.db", normalize_passphrase("red house")); 1 }, 'single blanks open it';
    write_database("$dir/one.db", normalize_passphrase('x'), \%dreams, {});
    ok !eval { read_database("$dir/one.db", normalize_passphrase(' x')); 1 }, 'a blank before one character matters';
    write_database("$dir/empty.db", '', \%dreams, {});
    ok eval { read_database("$dir/empty.db", ''); 1 }, 'the empty passphrase works';
    write_database("$dir/wide.db", "m\x{f6}we \x{263a}", \%dreams, {});
    ok eval { read_database("$dir/wide.db", "m\x{f6}we \x{263a}"); 1 }, 'non-ASCII passphrase';
};

subtest 'bad input gives a clear error' => sub {
    my $good = encode_database(\%dreams, \%words, 'pw');
    my $flipped = $good;
    substr($flipped, 40, 1) ^= "\x55";
    my $not_gzip_plain = "\x1f\x8b" . ('junk' x 10);
    my @cases = (
        ['wrong passphrase', $good, 'px', qr/^invalid (?:dump|database) text|^Unable to uncompress/],
        ['truncated file', substr($good, 0, length($good) - 3), 'pw', qr/not a whole number of 8-byte blocks/],
        ['truncated at a block', substr($good, 0, length($good) - 16), 'pw', qr/^Unable to uncompress database/],
        ['flipped bytes', $flipped, 'pw', qr/^Unable to uncompress database|^invalid/],
        ['not Salted__', 'PK' . substr($good, 2), 'pw', qr/does not begin with "Salted__"/],
        ['empty file', '', 'pw', qr/does not begin with "Salted__"/],
        ['gzip that does not inflate', encrypt_bytes($not_gzip_plain, 'pw'), 'pw', qr/^Unable to uncompress database\n\z/],
        ['text without the word index',
         encrypt_bytes(gzip_text("%main::dreams_bydate = ();\n"), 'pw'), 'pw', qr/word index is missing/],
        ['entry of the wrong shape',
         encrypt_bytes(gzip_text("%main::dreams_bydate = ('20090101' => ['a']);\n;\n%main::word_date = ();\n"), 'pw'),
         'pw', qr/not a list of three values/],
        ['code in the text',
         encrypt_bytes(gzip_text("%main::dreams_bydate = ('x' => system('true'));\n;\n%main::word_date = ();\n"), 'pw'),
         'pw', qr/^invalid dump text/],
    );
    for my $c (@cases) {
        my ($name, $bytes, $pass, $want) = @$c;
        ok !eval { decode_database($bytes, $pass); 1 }, "$name fails";
        like $@, $want, "$name: message";
    }
    ok !eval { read_database("$dir/missing.db", 'pw'); 1 };
    is $@, "Unable to open input file\n", 'missing file';
    {
        local $Noctilog::Database::MAX_TEXT = 10_000;
        ok !eval { decode_database(encrypt_bytes(gzip_text('x' x 100_000), 'pw'), 'pw'); 1 },
            'a member that inflates past the limit';
        is $@, "Unable to uncompress database\n";
    }
};

subtest 'a failed open leaves the diary in memory as it was' => sub {
    my $diary = Noctilog::OpenDiary->new;
    $diary->install({ '20090101' => ['kept', '', 5] }, { kept => { '20090101' => 1 } }, 'a.db', 'pw');
    my $state = sub {
        [{ %{ $diary->entries } }, { %{ $diary->word_index } }, [@{ $diary->dates }],
         map { $diary->$_ } qw(file_name passphrase shown_date is_changed)]
    };
    my $before = $state->();
    for my $bytes ('', 'garbage', encode_database(\%dreams, \%words, 'other')) {
        eval { my @tables = decode_database($bytes, 'pw'); $diary->install(@tables, 'b.db', 'pw') };
        ok $@, 'open fails';
    }
    is_deeply $state->(), $before, 'tables and state untouched';
};

subtest 'save keeps the previous version and fails without harm' => sub {
    my $db = "$dir/saves.db";
    write_database($db, 'pw', { '20090101' => ['first', '', 5] }, {});
    ok !-e "$db.old", 'no .old after the first save';
    write_database($db, 'pw', { '20090101' => ['second', '', 5] }, {});
    my ($now) = read_database($db, 'pw');
    my ($old) = read_database("$db.old", 'pw');
    is $now->{20090101}[0], 'second', 'the file holds the new save';
    is $old->{20090101}[0], 'first', '.old holds the previous one';
    ok !-e "$db.new", 'no .new left';
    # A leftover .new (here even a directory) does not stand in the way.
    mkdir "$db.new";
    ok eval { write_database($db, 'pw', { '20090101' => ['third', '', 5] }, {}); 1 }, 'a leftover .new does not block a save'
        or diag $@;
    rmdir "$db.new";
    # A staging file that cannot be created (its name is too long for the
    # file system): the file and .old stay as they were.
    my $long = "$dir/" . ('n' x 250);
    spew($long, 'previous');
    spew("$long.old", 'older');
    ok !eval { write_database($long, 'pw', { '20090101' => ['x', '', 5] }, {}); 1 }, 'save fails';
    like $@, qr/^unable to open output file: \Q$long\E\.new\.\d+\.[0-9a-f]+: File name too long\n\z/, 'message';
    is read_file_bytes($long), 'previous', 'database untouched';
    is read_file_bytes("$long.old"), 'older', '.old untouched';
    # The new file cannot take the name (a directory is in the way): the
    # save fails rather than reporting success, and leaves nothing behind.
    my $blocked = "$dir/blocked.db";
    mkdir $blocked;
    open my $keep, '>', "$blocked/keep" or die;
    close $keep;
    ok !eval { write_database($blocked, 'pw', { '20090101' => ['x', '', 5] }, {}); 1 }, 'save fails';
    like $@, qr/^unable to replace \Q$blocked\E with \Q$blocked\E\.new\.\d+\.[0-9a-f]+: Is a directory\n\z/, 'message';
    is_deeply [glob "$blocked.new* $blocked.old*"], [], 'no staging file left, no .old made';
    ok -e "$blocked/keep", 'the directory is untouched';
    # The new file cannot take the name after .old was made: the .old of
    # before comes back. The same with no .old before: none is left.
    for my $had_old (1, 0) {
        my $f = "$dir/undo$had_old.db";
        write_database($f, 'pw', { '20090101' => ['older', '', 5] }, {}) if $had_old;
        write_database($f, 'pw', { '20090101' => ['current', '', 5] }, {});
        my @before = map { -e $_ ? read_file_bytes($_) : undef } $f, "$f.old";
        {
            no warnings 'redefine';
            local *Noctilog::Database::replace_file = sub { die "unable to replace $_[1] with $_[0]: Input/output error\n" };
            ok !eval { write_database($f, 'pw', { '20090101' => ['new', '', 5] }, {}); 1 }, 'save fails';
            like $@, qr/Input\/output error\n\z/, 'with the reason';
        }
        is_deeply [map { -e $_ ? read_file_bytes($_) : undef } $f, "$f.old"], \@before,
            $had_old ? 'the file and the .old of before are back' : 'the file is as it was, no .old made';
        is_deeply [glob "$f.new* $f.old.*"], [], 'nothing else left';
    }
    # Every save that writes takes a fresh salt: the same text under
    # another passphrase is another file.
    write_database($db, 'pw', { '20090101' => ['same', '', 5] }, {}, mtime => 1);
    my $a = read_file_bytes($db);
    write_database($db, 'pw2', { '20090101' => ['same', '', 5] }, {}, mtime => 1);
    isnt substr(read_file_bytes($db), 8, 8), substr($a, 8, 8), 'fresh salt';
    is read_file_bytes("$db.old"), $a, 'the other passphrase was a change: the file before is .old';
};

subtest 'a save of what the file already holds writes nothing' => sub {
    my %d = map { sprintf('2009%04d', 101 + $_) => ["dream $_ " . ('x' x $_), '', $_ % 10] } 0 .. 30;
    my %w = (dream => { map { $_ => 1 } keys %d });
    my $f = "$dir/same.db";
    # [what the file holds, written by (passphrase, level), what is saved, written?]
    my @cases = (
        ['the same diary',                   ['pw', 1], [\%d, \%w, 'pw'], 0],
        ['the same diary, another level',    ['pw', 9], [\%d, \%w, 'pw'], 0],
        ['one character more',               ['pw', 1], [{ %d, '20090101' => ['dream 0!', '', 0] }, \%w, 'pw'], 1],
        ['the same diary, other passphrase', ['pw', 1], [\%d, \%w, 'pw2'], 1],
        ['an index word more',               ['pw', 1], [\%d, { %w, more => { '20090101' => 1 } }, 'pw'], 1],
    );
    for my $c (@cases) {
        my ($name, $was, $save, $written) = @$c;
        unlink $f, "$f.old";
        write_database($f, 'older', { '19990101' => ['older', '', 1] }, {});
        write_database($f, $was->[0], \%d, \%w, level => $was->[1]);
        my @before = map { read_file_bytes($_) } $f, "$f.old";
        my $saved = write_database($f, $save->[2], @$save[0, 1]);
        is $saved->{written}, $written, "$name: " . ($written ? 'written' : 'nothing written');
        if ($written) { is read_file_bytes("$f.old"), $before[0], "$name: the file before is .old" }
        else { is_deeply [map { read_file_bytes($_) } $f, "$f.old"], \@before, "$name: the file and its .old are as they were" }
        is $saved->{version}, Noctilog::Database::file_version($f), "$name: the version returned is the file's";
    }
    # A damaged file holding the same trailer is no diary: it is replaced.
    write_database($f, 'pw', \%d, \%w);
    my $whole = read_file_bytes($f);
    substr(my $damaged = $whole, 40, 8) = 'XXXXXXXX';
    { open my $fh, '>:raw', $f or die; print {$fh} $damaged; close $fh }
    is write_database($f, 'pw', \%d, \%w)->{written}, 1, 'a damaged file of the same length and trailer is replaced';
    is read_file_bytes("$f.old"), $damaged, 'and kept as .old';
};

subtest 'the read-back comparison sees every difference, wherever the pieces end' => sub {
    my $big = join '', map { chr(32 + ($_ * 7919) % 95) } 1 .. 9_000_000;
    my @cases = (
        # [name, text written, pieces compared with, same?]
        ['equal, one piece', 'abc', ['abc'], 1],
        ['equal, other splits and empty pieces', 'abcdef', ['', 'ab', '', 'cde', 'f', ''], 1],
        ['one byte differs', 'abcdef', ['ab', 'cdf', 'f'], 0],
        ['the file holds more', 'abcdefg', ['abc', 'def'], 0],
        ['the file holds less', 'abcde', ['abc', 'def'], 0],
        ['empty text', '', ['', ''], 1],
        ['empty file text, pieces not', '', ['x'], 0],
        ['large, inflated in many chunks', $big, [map { substr($big, $_ * 1_000_003, 1_000_003) } 0 .. 8], 1],
        ['large, last byte differs', $big, [substr($big, 0, -1) . 'X'], 0],
    );
    for my $c (@cases) {
        my ($name, $text, $pieces, $same) = @$c;
        is Noctilog::Database::_reads_as(gzip_text($text), $pieces), $same, $name;
    }
    is Noctilog::Database::_reads_as('abc', ['abc']), 0, 'a text that is not gzip is no match';
};

subtest 'a file that does not read back the same never replaces the database' => sub {
    my $db = "$dir/checked.db";
    my $gzip = \&Noctilog::Database::_gzip_chunks;
    my $write_bytes = \&Noctilog::Database::write_bytes;
    no warnings 'redefine';
    # [what goes wrong, the tables saved, what the save is made to do]
    my @cases = (
        ['a value the notation cannot hold', [{ '20090101' => ['', '', 5] }, { w => { '20090101' => \'ref' } }], sub {},
         qr/cannot be written to \Q$db\E \(a SCALAR reference cannot be written in the dump notation\)/],
        ['an entry that is not three plain values', [{ '20090101' => [\'ref', '', 5] }, {}], sub {},
         qr/cannot be written to \Q$db\E \(the entry for "20090101" is not a list of three values\)/],
        ['an index word without a set', [{ '20090101' => ['x', '', 5] }, { x => 1 }], sub {},
         qr/cannot be written to \Q$db\E \(the index word "x" has no set of dates\)/],
        ['a code point the reader does not take', [{ '20090101' => [chr(0x7FFFFFFF), '', 5] }, {}], sub {},
         qr/cannot be written to \Q$db\E \(the character U\+7FFFFFFF is beyond Unicode/],
        ['a compressor that loses a word', [{ '20090101' => ['all of it', '', 5] }, {}],
         sub { *Noctilog::Database::_gzip_chunks = sub { $gzip->([map { s/all of it/all of/r } @{ $_[0] }], @_[1 .. $#_]) } },
         qr/written to \Q$db\E does not read back the same/],
        ['bytes damaged on their way to the disk', [{ '20090101' => ['x' x 1000, '', 5] }, {}],
         sub { *Noctilog::Database::write_bytes = sub { my ($fh, $b) = @_; substr($b, -20, 1) ^= "\x01" if length $b > 20; $write_bytes->($fh, $b) } },
         qr/written to \Q$db\E does not read back \(Unable to uncompress database\)/],
    );
    for my $c (@cases) {
        my ($name, $tables, $inject, $error) = @$c;
        write_database($db, 'pw', { '20090101' => ['older', '', 5] }, {});
        write_database($db, 'pw', { '20090101' => ['before', '', 5] }, {});
        my ($now, $old) = (read_file_bytes($db), read_file_bytes("$db.old"));
        local *Noctilog::Database::_gzip_chunks = $gzip;
        local *Noctilog::Database::write_bytes = $write_bytes;
        $inject->();
        ok !eval { write_database($db, 'pw', @$tables); 1 }, "$name: the save fails";
        like $@, qr/^the diary $error[^\n]*; nothing was written\n\z/, "$name: one line says so";
        is read_file_bytes($db), $now, "$name: the database is untouched";
        is read_file_bytes("$db.old"), $old, "$name: and so is .old";
        is_deeply [glob "$db.new* $db.old.*"], [], "$name: no staging file left";
    }
};

done_testing;
