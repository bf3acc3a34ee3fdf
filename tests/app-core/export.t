# noctilog-db export and load --format json, run as users run them, on a
# generated three-year diary: the JSON round trip gives the same diary,
# the other formats show every entry, the file is the user's alone, and a
# failed export writes nothing and says why in one line.
use strict;
use warnings;
use POSIX ();
use Encode ();
use Test::More;
use File::Temp qw(tempdir);
use FindBin;
use lib "$FindBin::Bin/lib";
use ToolRun qw(run_tool);
use ExportDiary;
use Noctilog::Database qw(write_database read_database read_file_bytes);
use Noctilog::Export qw(word_index_of);
use Noctilog::TaggedText qw(write_tagged);
use MIME::Base64 qw(encode_base64);

my $dir = tempdir(CLEANUP => 1);
$ENV{HOME} = $dir;

sub spew { my ($f, $b) = @_; open my $fh, '>:raw', $f or die "$f: $!"; print {$fh} $b; close $fh }

sub run { return run_tool($dir, undef, @_) }

sub listing { my ($d) = @_; opendir my $dh, $d or die; return [sort grep { !/^\.\.?\z/ } readdir $dh] }

spew("$dir/pass", "night owl\n");
my @pass = ('--passphrase-file', "$dir/pass");
my ($dreams, $words, $facts) = make_diary();
my $db = "$dir/diary.db";
write_database($db, 'night owl', $dreams, $words);

subtest 'JSON out and back in gives the same diary' => sub {
    my ($rc, undef, $err) = run(@pass, 'export', '--format', 'json', $db, "$dir/diary.json");
    is $rc, 0, 'export' or diag $err;
    like $err, qr/in the clear/, 'the command says the file is not encrypted';
    ($rc, undef, $err) = run(@pass, 'load', '--format', 'json', "$dir/diary.json", "$dir/back.db");
    is $rc, 0, 'load' or diag $err;
    my ($d, $w) = read_database("$dir/back.db", 'night owl');
    ok eq_hash($d, $dreams), 'every entry comes back exactly';
    ok eq_hash($w, $words), 'and the word index is built anew';
    is_deeply [sort keys %$w], [sort keys %{ word_index_of($dreams) }], 'from the dream texts';
};

subtest 'HTML, Markdown and text show every entry' => sub {
    for my $format (qw(html markdown text)) {
        my $out = "$dir/diary.$format";
        my ($rc, undef, $err) = run(@pass, 'export', '--format', $format, $db, $out);
        is $rc, 0, "$format export" or diag $err;
        my $page = read_file_bytes($out);
        utf8::decode($page) or fail "$format is UTF-8";
        my @missing = grep { index($page, $facts->{$_}{marker}) < 0 } sort keys %$facts;
        is "@missing", '', "$format: every entry's text is there";
        my @order = map { $page =~ /\Q$facts->{$_}{marker}\E/ ? $-[0] : -1 } sort keys %$facts;
        is_deeply \@order, [sort { $a <=> $b } @order], "$format: in date order";
        like $page, qr/\x{1F319}/, "$format: characters beyond the first plane";
        like $page, qr/in the clear/, "$format: the file itself warns";
        is((stat $out)[2] & 07777, 0600, "$format: readable by the user alone");
    }
    my $html = read_file_bytes("$dir/diary.html");
    my $hostile = ExportDiary::HOSTILE;
    ok $html !~ /<script|<img(?! class="picture")/i, 'HTML: the diary text never becomes markup';
    ok index($html, '&lt;script&gt;window.pwned = 1&lt;/script&gt;&lt;img src=x onerror=') > 0,
        'HTML: it is shown as text';
    like $html, qr{<em>silver sea</em>.*<strong>lighthouse</strong>.*<u>lantern</u>}s, 'HTML: styles';
    my ($linked) = grep { $facts->{$_}{links_to} } sort keys %$facts;
    like $html, qr{<a class="active-date" href="#d$facts->{$linked}{links_to}">}, 'HTML: active dates link to the entry';
    like $html, qr{<section class="entry" id="d$facts->{$linked}{links_to}">}, 'which has that anchor';
    like $html, qr{<a class="active-quote" href="#quote-1">silver sea</a>}, 'HTML: active quotes link';
    like $html, qr{<div class="quote" id="quote-1">.*href="#d$linked"}s, 'to the entries holding their words';
    like $html, qr{<svg class="heat-map".*aria-label="2025: }s, 'HTML: a calendar per year';
    my $md = read_file_bytes("$dir/diary.markdown");
    like $md, qr/\*silver sea\*.*\*\*lighthouse\*\*.*<u>lantern<\/u>/s, 'Markdown: styles';
    like $md, qr/\\<script\\>/, 'Markdown: markup characters are escaped';
    like $md, qr{^\[picture-\d{8}-1\]: data:image/(?:png|jpeg);base64,}m, 'Markdown: pictures as reference images';
};

subtest 'pictures no browser shows are named, quietly, in every format' => sub {
    my %data = (tiff => encode_base64("II*\0" . "\0" x 40), text => encode_base64('just words'), broken => '%%not base64%%');
    my @dump = ('mark', 'current', '1.0');
    push @dump, 'image', $_, '1.' . @dump for sort keys %data;
    my $dream = write_tagged([@dump, 'mark', 'insert', '9.9', 'text', "\n", '9.9'], image_data => sub { $data{$_[1]} });
    my $odd = "$dir/odd.db";
    write_database($odd, 'night owl', { '20240101' => [$dream, '', 5] }, {});
    for my $format (qw(html markdown text json)) {
        my ($rc, undef, $err) = run(@pass, 'export', '--format', $format, $odd, "$dir/odd.$format");
        is $rc, 0, "$format export" or diag $err;
        is join('', grep { !/in the clear|^exporting / } split /^/, $err), '', "$format: no warning, only the progress and the note on the clear text";
    }
    my $html = read_file_bytes("$dir/odd.html");
    my $shown = () = $html =~ /a picture that cannot be shown/g;
    is $shown, 3, 'HTML: each one is named in its place';
};

subtest 'property: any stored text survives JSON' => sub {
    my $seed = $ENV{EXPORT_SEED} // time;
    note "seed $seed (EXPORT_SEED=$seed repeats this run)";
    srand $seed;
    my @special = ("\\", "'", '"', '<tag>', '&amp;', '&#x1F319;', "\0", "\x7f", "\x80", "\r\n", "\t",
                   '007', '-0', '1e5', '12345678901234567890123', '0x1F', ' 5 ', 'NaN', 'true', 'null', '');
    my $random = sub {
        return $special[rand @special] if rand() < 0.15;
        my $len = int rand 40;
        return join '', map {
            my $r = rand;
            $r < 0.2 ? $special[rand @special]
          : $r < 0.5 ? chr(int rand 0x80)
          : $r < 0.8 ? chr(int rand 0x3000)
          : do { my $c = int rand 0x110000; $c >= 0xD800 && $c <= 0xDFFF ? 'x' : chr $c }
        } 1 .. $len;
    };
    my $bad = 0;
    my %last;
    for my $round (1 .. 1000) {
        my %d;
        for (1 .. 1 + int rand 8) {
            my $key = sprintf('%04d%02d%02d', 1900 + int rand 200, 1 + int rand 12, 1 + int rand 28);
            $d{$key} = [$random->(), rand() < 0.1 ? ('x' x 70_000) : $random->(), int rand 10];
        }
        my $json = Noctilog::Export::export_bytes('json', \%d, {});
        my $back = Noctilog::Export::Json::read_entries($json);
        $bad++, diag explain \%d unless eq_hash($back, \%d);
        %last = %d;
        last if $bad > 2;
    }
    is $bad, 0, '1000 random diaries read back equal';
    # The last one through real files, as a user takes a diary out and back.
    write_database("$dir/random.db", 'night owl', \%last, {});
    unlink "$dir/random.json";
    my ($rc, undef, $err) = run(@pass, 'export', '--format', 'json', "$dir/random.db", "$dir/random.json");
    is $rc, 0, 'a random diary exports' or diag $err;
    ($rc, undef, $err) = run(@pass, 'load', '--format', 'json', "$dir/random.json", "$dir/random-back.db");
    is $rc, 0, 'and loads' or diag $err;
    my ($d) = read_database("$dir/random-back.db", 'night owl');
    ok eq_hash($d, \%last), 'to the same entries';
    my %surrogate = ('20200101' => ["a\x{D800}b", '', 5]);
    ok !eval { Noctilog::Export::export_bytes('json', \%surrogate, {}); 1 }, 'a lone surrogate cannot go into JSON';
    like $@, qr/U\+D800, which JSON cannot carry; nothing was written/, 'and the export says so';
};

subtest 'failed exports write nothing and say why' => sub {
    spew("$dir/wrong", "day owl\n");
    spew("$dir/damaged.db", substr(read_file_bytes($db), 0, 5003));
    my $flipped = read_file_bytes($db);
    substr($flipped, 200, 8) = 'xxxxxxxx';
    spew("$dir/flipped.db", $flipped);
    mkdir "$dir/out";
    spew("$dir/out/exists.html", 'keep me');
    spew("$dir/mine", 'mine');
    symlink "$dir/mine", "$dir/out/link.html" or die;
    my @cases = (
        ['wrong passphrase', ['--passphrase-file', "$dir/wrong", 'export', $db, "$dir/out/a.html"],
         1, qr/^noctilog-db: \Q$db\E: wrong passphrase or damaged database/],
        ['truncated database', [@pass, 'export', "$dir/damaged.db", "$dir/out/a.html"], 1, qr/damaged database/i],
        ['damaged database', [@pass, 'export', "$dir/flipped.db", "$dir/out/a.json"], 1, qr/wrong passphrase or damaged database|Unable to uncompress/],
        ['no database', [@pass, 'export', "$dir/none.db", "$dir/out/a.html"], 1, qr/Unable to open input file/],
        ['existing file', [@pass, 'export', $db, "$dir/out/exists.html"], 1, qr/exists\.html already exists; nothing was written/],
        ['planted link', [@pass, 'export', $db, "$dir/out/link.html"], 1, qr/link\.html already exists; nothing was written/],
        ['onto the database', [@pass, 'export', '--force', $db, $db], 1, qr/is the diary's own file; nothing was written/],
        ['onto its .old', [@pass, 'export', '--force', '--format', 'text', $db, "$db.old"], 1, qr/own file/],
        ['no such directory', [@pass, 'export', $db, "$dir/nowhere/a.html"], 1, qr/unable to create a file next to .*No such file or directory/],
        ['unknown format', [@pass, 'export', '--format', 'pdf', $db, "$dir/out/a.pdf"], 2, qr/unknown export format "pdf"; use one of html, markdown, json, text/],
        ['one file name', [@pass, 'export', $db], 2, qr/export takes 2 file names/],
    );
    # A .old to protect: the diary before one more entry.
    write_database($db, 'night owl', { %$dreams, '19991231' => ['', '', 5] }, $words);
    write_database($db, 'night owl', $dreams, $words);
    my @before = (listing($dir), listing("$dir/out"), read_file_bytes($db), read_file_bytes("$db.old"));
    for my $c (@cases) {
        my ($name, $args, $want_rc, $want) = @$c;
        my ($rc, $out, $err) = run(@$args);
        is $rc, $want_rc, "$name: status";
        like $err, $want, "$name: says why";
        my @lines = grep { !/^exporting / } split /\n/, $err;
        ok @lines <= 2 && !grep(/ at \S+ line \d+/, @lines), "$name: one line" or diag $err;
        is $out, '', "$name: nothing on standard output";
    }
    is_deeply [listing($dir), listing("$dir/out"), read_file_bytes($db), read_file_bytes("$db.old")], \@before,
        'no file was written, replaced or left behind';
    is read_file_bytes("$dir/mine"), 'mine', 'the link was not written through';
    # --force replaces a regular file, nothing else: not a link (planted or
    # not), a pipe a reader waits on, or a device.
    POSIX::mkfifo("$dir/out/fifo", 0600) or die "mkfifo: $!";
    for my $c (['a link', "$dir/out/link.html"], ['a pipe', "$dir/out/fifo"],
               ['a device', '/dev/null'], ['a link to standard output', "$dir/out/stdout"]) {
        my ($what, $out) = @$c;
        symlink '/dev/stdout', $out if $what =~ /standard output/;
        my ($rc, $stdout, $err) = run(@pass, 'export', '--force', $db, $out);
        is $rc, 1, "--force onto $what: refused";
        like $err, qr/\Q$out\E is not a regular file; nothing was written/, "--force onto $what: says why";
        is $stdout, '', "--force onto $what: nothing written to it";
    }
    ok -p "$dir/out/fifo" && -l "$dir/out/link.html" && -c '/dev/null', 'each is still what it was';
    is read_file_bytes("$dir/mine"), 'mine', 'and the file the link points at is untouched';
    my ($rc, undef, $err) = run(@pass, 'export', '--force', $db, "$dir/out/exists.html");
    is $rc, 0, '--force replaces a regular file' or diag $err;
    ok ((stat "$dir/out/exists.html")[2] & 0777) == 0600, 'with a file of our own';
};

subtest 'an export interrupted while it writes leaves nothing' => sub {
    my $out = "$dir/out/interrupted.html";
    no warnings 'redefine';
    my $real = \&Noctilog::Export::write_all;
    local *Noctilog::Export::write_all = sub { kill 'TERM', $$; $real->(@_) };
    ok !eval { Noctilog::Export::write_export_file($out, 'dreams in the clear'); 1 }, 'the export stops';
    is $@, "interrupted; nothing was written to $out\n", 'and says so';
    is_deeply [grep { /interrupted/ } @{ listing("$dir/out") }], [], 'no file, whole or in part, is left';
};

subtest 'a JSON file that is no export is not loaded' => sub {
    my $target = "$dir/target.db";
    write_database($target, 'night owl', { '20200101' => ['x', '', 5] }, { x => { '20200101' => 1 } });
    my $before = read_file_bytes($target);
    my $good = read_file_bytes("$dir/diary.json");
    (my $dup = $good) =~ s/("entries" : \[\n)(\s*\{.*?\n\s*\},\n)/$1$2$2/s or die;
    my @cases = (
        ['not JSON', '{"format": ', qr/not a diary export: invalid JSON/],
        ['another JSON', '{"entries": []}', qr/not a diary export: no "format"/],
        ['a date twice', $dup, qr/the entry of "\d{8}" comes twice/],
        ['a list for a text', '{"format":"noctilog-diary","version":1,"entries":[{"date":"20200101","dream":["x"]}]}', qr/not text/],
        ['a later version', '{"format":"noctilog-diary","version":9,"entries":[]}', qr/version 9 is newer/],
    );
    for my $c (@cases) {
        my ($name, $json, $want) = @$c;
        spew("$dir/bad.json", $json);
        my ($rc, undef, $err) = run(@pass, 'load', '--format', 'json', "$dir/bad.json", $target);
        is $rc, 1, "$name: refused";
        like $err, $want, "$name: says why";
    }
    is read_file_bytes($target), $before, 'the database is untouched';
};

# An export as other tools write it: entries given as JSON text.
sub export_of { '{"format":"noctilog-diary","version":1,"entries":[' . join(',', @_) . ']}' }

subtest 'JSON from other tools: read as RFC 8259 has it, refused when the diary could not show it' => sub {
    my $target = "$dir/others.db";
    write_database($target, 'night owl', { '20200101' => ['x', '', 5] }, { x => { '20200101' => 1 } });
    my $before = read_file_bytes($target);
    my $good = '{"date":"20200102","dream":"fine","intensity":3}';
    # Every case also holds a good entry: one refusal writes nothing.
    my @refused = (
        ['a month 13',         '{"date":"20231345","intensity":5}', qr/the entry of "20231345" has no calendar date in the form YYYYMMDD/],
        ['February 30',        '{"date":"20230230","intensity":5}', qr/"20230230" has no calendar date/],
        ['a date with dashes', '{"date":"2023-01-05","intensity":5}', qr/"2023-01-05" has no calendar date/],
        ['a date and a line end', '{"date":"20230101\\n","intensity":5}', qr/"20230101\\u000a" has no calendar date/],
        ['an empty date',      '{"date":"","intensity":5}', qr/entry 2 has no date/],
        ['no date',            '{"dream":"x","intensity":5}', qr/entry 2 has no date/],
        ['a list for a date',  '{"date":["20230101"],"intensity":5}', qr/entry 2 has no date/],
        ['intensity 99',       '{"date":"20230101","intensity":99}', qr/"20230101" has no intensity from 0 to 9 \(a whole number\)/],
        ['intensity 10',       '{"date":"20230101","intensity":10}', qr/no intensity from 0 to 9/],
        ['intensity -3',       '{"date":"20230101","intensity":-3}', qr/no intensity from 0 to 9/],
        ['intensity "very"',   '{"date":"20230101","intensity":"very"}', qr/no intensity from 0 to 9/],
        ['intensity 5.5',      '{"date":"20230101","intensity":5.5}', qr/no intensity from 0 to 9/],
        ['intensity null',     '{"date":"20230101","intensity":null}', qr/no intensity from 0 to 9/],
        ['intensity true',     '{"date":"20230101","intensity":true}', qr/no intensity from 0 to 9/],
        ['no intensity',       '{"date":"20230101"}', qr/no intensity from 0 to 9/],
        ['bytes that are no UTF-8', qq{{"date":"20230101","dream":"\xff\xfe","intensity":5}}, qr/not a diary export: invalid JSON/],
    );
    for my $c (@refused) {
        my ($name, $entry, $want) = @$c;
        spew("$dir/other.json", export_of($good, $entry));
        my ($rc, undef, $err) = run(@pass, 'load', '--format', 'json', "$dir/other.json", $target);
        is $rc, 1, "$name: refused";
        like $err, $want, "$name: names the entry and says why";
        like $err, qr/^noctilog-db: [^\n]*\n\z/m, "$name: in one line";
    }
    is read_file_bytes($target), $before, 'the database is untouched by every refusal';

    # Written as UTF-8 (raw characters or escapes), a byte order mark or not.
    my $munich = "Tr\x{e4}ume \x{fc}ber M\x{fc}nchen";
    my @taken = (
        ['raw UTF-8, as RFC 8259 asks', qq{{"date":"20230101","dream":"$munich","intensity":5}}, '', $munich, 5],
        ['\\u escapes', '{"date":"20230101","dream":"Tr\\u00e4ume \\u00fcber M\\u00fcnchen","intensity":5}', '', $munich, 5],
        ['a byte order mark first', qq{{"date":"20230101","dream":"$munich","intensity":5}}, "\xEF\xBB\xBF", $munich, 5],
        ['beyond the BMP, escaped', '{"date":"20230101","dream":"\\ud83c\\udf19 moon","intensity":0}', '', "\x{1F319} moon", 0],
        ['an intensity as text, a date as a number', '{"date":20230101,"dream":"x","intensity":"9"}', '', 'x', 9],
    );
    for my $c (@taken) {
        my ($name, $entry, $bom, $dream, $intensity) = @$c;
        spew("$dir/other.json", $bom . Encode::encode('UTF-8', export_of($entry)));
        my ($rc, undef, $err) = run(@pass, 'load', '--format', 'json', "$dir/other.json", $target);
        is $rc, 0, "$name: loaded" or diag $err;
        my ($d, $w) = read_database($target, 'night owl');
        is_deeply $d, { '20230101' => [$dream, undef, $intensity] }, "$name: the entry as written";
        ok !grep({ /\x{c3}/ } keys %$w), "$name: no garbled index word";
    }
};

done_testing;
