package Noctilog::Database;
# The database file: the dump of the two tables, one gzip member, Blowfish in
# CBC mode under a key derived from the passphrase and a fresh salt, written
# so that an interrupted save never damages the file already on disk.
#
#   "Salted__" | salt (8) | Blowfish-CBC(gzip(text) + blank padding)
#   key = bytes 0-55, IV = bytes 56-63 of D1..D4,
#   D1 = MD5(P . S), Di = MD5(D(i-1) . P . S)
use strict;
use warnings;
use Compress::Raw::Zlib qw(WANT_GZIP Z_OK Z_STREAM_END Z_BUF_ERROR);
use Crypt::Mode::CBC ();
use Crypt::PRNG ();
use Digest::MD5 qw(md5 md5_hex);
use Encode ();
use Errno qw(ENOENT);
use Noctilog::Dump qw(dump_pieces parse_dump);
use Noctilog::SafeFile qw(lock_for_writing create_staging second_name write_all write_bytes read_all replace_file
                          real_path);
use Exporter 'import';

our @EXPORT_OK = qw(
    normalize_passphrase database_text parse_database_text
    encrypt_bytes decrypt_bytes gzip_text gunzip_or_text
    encode_database decode_database read_database write_database
    read_file_bytes read_file_version file_version write_file_atomically
);

my $MAGIC = 'Salted__';

# Largest database text we agree to inflate; a damaged or hostile file
# must not make us allocate without end.
our $MAX_TEXT = 1024 * 1024 * 1024;

# The compression level of a save. Level 1 compresses the ten-year diary
# (43 MB of text) in a third of the time level 6 takes, for a file a fifth
# larger; the user waits for every save. Every level reads back the same.
our $GZIP_LEVEL = 1;

# Runs of whitespace become one blank; the ends are trimmed only when at
# least two non-blank characters remain.
sub normalize_passphrase {
    my ($p) = @_;
    $p //= '';
    $p =~ s/\s+/ /g;
    my $nonblank = () = $p =~ /\S/g;
    $p =~ s/^ +| +$//g if $nonblank >= 2;
    return $p;
}

# Passphrase characters outside ASCII enter the key derivation as UTF-8.
sub _passphrase_bytes {
    my ($p) = @_;
    return utf8::is_utf8($p) || $p =~ /[^\x00-\x7f]/ ? Encode::encode('UTF-8', $p) : $p;
}

sub _key_iv {
    my ($pass, $salt) = @_;
    my $p = _passphrase_bytes($pass);
    my $d = md5($p . $salt);
    my $all = $d;
    while (length $all < 64) { $d = md5($d . $p . $salt); $all .= $d }
    return (substr($all, 0, 56), substr($all, 56, 8));
}

# Blowfish in CBC mode without padding (the blanks are ours), done in C.
sub _cipher {
    my $c = eval { Crypt::Mode::CBC->new('Blowfish', 0) };
    die "Couldn't create CBC object" unless $c;
    return $c;
}

# From the system's random source (Crypt::PRNG is seeded from it and
# reseeded after a fork), on every platform.
sub _random_salt { return Crypt::PRNG::random_bytes(8) }

# Plaintext padded with blanks to a whole number of blocks (nothing is
# added when it already is one).
sub encrypt_bytes {
    my ($plain, $pass, $salt) = @_;
    $salt //= _random_salt();
    my $pad = (8 - length($plain) % 8) % 8;
    my ($key, $iv) = _key_iv($pass, $salt);
    return $MAGIC . $salt . _cipher()->encrypt($pad ? $plain . (' ' x $pad) : $plain, $key, $iv);
}

# Returns the decrypted bytes with the padding still on.
sub decrypt_bytes {
    my ($bytes, $pass) = @_;
    die "Not a Noctilog database: the file does not begin with \"Salted__\"\n"
        unless length($bytes) >= 16 && substr($bytes, 0, 8) eq $MAGIC;
    my $body = substr($bytes, 16);
    die "Damaged database: the encrypted part is not a whole number of 8-byte blocks"
        . " (the file may be truncated)\n" if length($body) % 8;
    return '' unless length $body;
    my ($key, $iv) = _key_iv($pass, substr($bytes, 8, 8));
    return _cipher()->decrypt($body, $key, $iv);
}

# One gzip member: the save time as modification time, no file name.
sub gzip_text {
    my ($text, $mtime, $level) = @_;
    my $out = '';
    _gzip_chunks([$text], $mtime, $level, sub { $out .= $_[0] });
    return $out;
}

# The size of the pieces a save compresses, encrypts and writes at a time:
# the text is held once, its compressed and encrypted forms never whole.
my $CHUNK = 1 << 20;

# The gzip member of the text given as pieces, handed to $take a chunk of
# about $CHUNK bytes at a time.
sub _gzip_chunks {
    my ($pieces, $mtime, $level, $take) = @_;
    my ($z, $status) = Compress::Raw::Zlib::Deflate->new(
        -WindowBits => WANT_GZIP, -Level => $level // $GZIP_LEVEL,
        -Bufsize => $CHUNK, -AppendOutput => 1);
    die "gzip failed: $status\n" unless $z;
    my ($out, $first) = ('', 1);
    my $send = sub {
        # zlib writes time 0; the time sits outside the checksums.
        substr($out, 4, 4) = pack 'V', $mtime // time if $first;
        $first = 0;
        $take->($out);
        $out = '';
    };
    for my $piece (@$pieces) {
        for (my $at = 0; $at < length $piece; $at += $CHUNK) {
            $status = $z->deflate(length $piece > $CHUNK ? substr($piece, $at, $CHUNK) : $piece, $out);
            die "gzip failed: $status\n" unless $status == Z_OK;
            $send->() if length $out >= $CHUNK;
        }
    }
    $status = $z->flush($out);
    die "gzip failed: $status\n" unless $status == Z_OK;
    $send->();
}

# Writes the database file of the text given as pieces to $fh, a chunk at a
# time, the same bytes encrypt_bytes(gzip_text(...)) would give, and
# flushes them to the disk. Returns the version written; dies with the
# system's reason.
sub _write_encrypted {
    my ($fh, $pieces, $pass, %opt) = @_;
    my $salt = $opt{salt} // _random_salt();
    my ($key, $iv) = _key_iv($pass, $salt);
    my $cbc = _cipher();
    $cbc->start_encrypt($key, $iv);
    my $digest = Digest::MD5->new;
    my $put = sub {
        my ($bytes) = @_;
        $digest->add($bytes);
        write_bytes($fh, $bytes) or die "$!\n";
    };
    $put->($MAGIC . $salt);
    my $length = 0;
    _gzip_chunks($pieces, $opt{mtime}, $opt{level}, sub {
        $length += length $_[0];
        $put->($cbc->add($_[0]));
    });
    my $pad = (8 - $length % 8) % 8;
    $put->($cbc->add(' ' x $pad) . $cbc->finish);
    $fh->sync or die "$!\n";
    return 'md5:' . $digest->hexdigest;
}

# Decrypted bytes -> database text. A gzip member is inflated, its CRC and
# length checked (the padding behind it is ignored, so no byte of its
# trailer can be mistaken for padding); anything else is the text itself,
# minus the blanks that the padding may have added to the last block.
sub gunzip_or_text {
    my ($plain) = @_;
    if (substr($plain, 0, 2) eq "\x1f\x8b") {
        # Room for the whole text at once (see _inflated_length).
        my $text = "\0" x _inflated_length(substr($plain, -16), length $plain);
        $text = '';
        _inflate($plain, sub { $text .= $_[0] });
        return $text;
    }
    my $keep = length($plain) - 8;
    $keep = 0 if $keep < 0;
    my $tail = substr($plain, $keep);
    $tail =~ s/ +\z//;
    return substr($plain, 0, $keep) . $tail;
}

# The length of the text a gzip member inflates to, as its trailer gives it
# (the blanks of the padding taken off; deflate never expands more than
# 1032 times), or 0. Perl shares a long string between copies, instead of
# copying it, only when its buffer has next to no room to spare: a text
# inflated into a buffer of its own length goes from the reader to the
# parser without a copy, where one grown piece by piece would be copied,
# 43 MB at a time, at every step. A wrong length costs only that speed.
sub _inflated_length {
    my ($end, $length) = @_;
    ($end = substr($end, -12)) =~ s/ +\z//;
    my $size = length($end) >= 4 ? unpack('V', substr($end, -4)) : 0;
    return $size <= $MAX_TEXT && $size <= 1032 * $length ? $size : 0;
}

# Inflates the gzip member at the start of $plain, handing the text to
# $take in chunks; dies "Unable to uncompress database" unless the member
# is whole, its CRC and length right, and the text within $MAX_TEXT.
# Every chunk comes in the same buffer, so its memory is touched once.
sub _inflate {
    my ($plain, $take) = @_;
    my $given = 0;
    _inflate_from(sub { $given++ ? undef : $plain }, $take);
}

# The same for a member read a chunk at a time: $next returns the next
# bytes, or undef at their end.
sub _inflate_from {
    my ($next, $take) = @_;
    my ($z) = Compress::Raw::Zlib::Inflate->new(
        -WindowBits => WANT_GZIP, -Bufsize => 1 << 22, -LimitOutput => 1,
        -ConsumeInput => 1, -AppendOutput => 0);
    $z or die "Unable to uncompress database\n";
    my ($status, $total, $chunk, $going) = (0, 0, '', 1);
    while ($going && defined(my $plain = $next->())) {
        while ($going && length $plain) {
            my $before = length $plain;
            $status = $z->inflate($plain, $chunk);
            $going = 0 unless $status == Z_OK || $status == Z_BUF_ERROR;
            last unless $going || $status == Z_STREAM_END;
            $total += length $chunk;
            die "Unable to uncompress database\n" if $total > $MAX_TEXT;
            $take->($chunk) if length $chunk;
            $going = 0 if length $plain == $before && !length $chunk;
        }
    }
    die "Unable to uncompress database\n" unless $status == Z_STREAM_END;
}

# The database text: the dump of dreams_bydate, ";" LF, the dump of word_date.
sub database_text {
    return join '', _database_pieces(@_);
}

sub _database_pieces {
    my ($dreams, $words) = @_;
    return (dump_pieces('main::dreams_bydate', $dreams), ";\n", dump_pieces('main::word_date', $words));
}

# Returns ($dreams, $words); dies unless both assignments are there and
# have the right shape. The word index comes back as a map whose sets are
# made when first touched (Noctilog::Dump::SetMap), so opening a diary does
# not build its half a million dates.
sub parse_database_text {
    my ($text) = @_;
    my $tables = parse_dump($text, lazy_sets => 1);
    my $dreams = $tables->{'main::dreams_bydate'};
    my $words  = $tables->{'main::word_date'};
    die "invalid database text: the entries are missing\n" unless $dreams;
    die "invalid database text: the word index is missing\n" unless $words;
    my $wrong = _wrong_shape($dreams, $words);
    die "invalid database text: $wrong\n" if $wrong;
    return ($dreams, $words);
}

# What keeps two tables from being a diary, or nothing: every entry a list
# of three plain values, every index word a set of dates.
sub _wrong_shape {
    my ($dreams, $words) = @_;
    return 'the entries are not a map' unless ref $dreams eq 'HASH';
    return 'the word index is not a map' unless ref $words eq 'HASH';
    for my $date (keys %$dreams) {
        my $e = $dreams->{$date};
        return "the entry for \"$date\" is not a list of three values"
            unless ref $e eq 'ARRAY' && @$e == 3 && !grep { ref } @$e;
    }
    # Sets not yet made from the text they were read from are sets.
    my $lazy = tied %$words;
    my $made = $lazy && $lazy->isa('Noctilog::Dump::SetMap') ? $lazy->loaded : $words;
    for my $word (keys %$made) {
        return "the index word \"$word\" has no set of dates"
            unless ref $made->{$word} eq 'HASH';
    }
    return '';
}

sub encode_database {
    my ($dreams, $words, $pass, %opt) = @_;
    return _encode_text(database_text($dreams, $words), $pass, %opt);
}

sub _encode_text {
    my ($text, $pass, %opt) = @_;
    return encrypt_bytes(gzip_text($text, $opt{mtime}, $opt{level}), $pass, $opt{salt});
}

# File bytes -> ($dreams, $words). A wrong passphrase normally shows up as
# a text that does not parse.
# progress => sub { my ($fraction) = @_; ... } hears how far it has come.
# The bytes are decrypted and inflated a chunk at a time where they lie:
# an open holds them and the text, no whole decrypted copy.
sub decode_database {
    my (undef, $pass, %opt) = @_;
    my $bytes = \$_[0];
    my $progress = $opt{progress} // sub {};
    $progress->(0);
    my $at = 16;
    my ($next, $key, $iv) = _decrypting(substr($$bytes, 0, 16), length $$bytes, $pass, sub {
        return undef if $at >= length $$bytes;
        $at += $CHUNK;
        return substr($$bytes, $at - $CHUNK, $CHUNK);
    });
    (my $first, $next) = _first_bytes($next, 2);
    $progress->(0.15);
    my $text;
    if (substr($first, 0, 2) eq "\x1f\x8b") {
        # The last two blocks decrypt on their own: the trailer gives the
        # text's length, to make room for it at once (see _inflated_length).
        my $body = length($$bytes) - 16;
        my ($last, $before) = (substr($$bytes, -16), $body == 16 ? $iv : substr($$bytes, -24, 8));
        my $end = $body < 16 ? '' : _cipher()->decrypt($last, $key, $before);
        $text = "\0" x _inflated_length($end, $body);
        $text = '';
        _inflate_from($next, sub { $text .= $_[0] });
    } else {
        my $plain = '';
        while (defined(my $chunk = $next->())) { $plain .= $chunk }
        $text = gunzip_or_text($plain);
    }
    $progress->(0.5);
    return parse_database_text($text);
}

sub read_file_bytes {
    my ($file) = @_;
    open my $fh, '<:raw', $file or die "Unable to open input file\n";
    local $/;
    my $bytes = <$fh>;
    close $fh;
    return $bytes // '';
}

sub read_database {
    my ($file, $pass) = @_;
    return decode_database(read_file_bytes($file), $pass);
}

# A version of a file: what a later save compares the file with, to tell
# whether another program has written it meanwhile. "absent" for no file,
# else the digest of its bytes: whatever wrote them, and however it kept
# the file's name, times or size, other bytes are another version.
sub _version {
    my ($bytes) = @_;
    return defined $bytes ? 'md5:' . md5_hex($bytes) : 'absent';
}

# read_file_version($file) -> ($bytes, $version): the bytes of one read and
# the version they are.
sub read_file_version {
    my ($file) = @_;
    my $bytes = read_file_bytes($file);
    return ($bytes, _version($bytes));
}

# The version $file (the file it stands for, links followed) holds now.
sub file_version {
    my ($file) = @_;
    $file = real_path($file);
    return _version_of(_open_current($file), $file);
}

# $file open for reading, or undef when there is no such file.
sub _open_current {
    my ($file) = @_;
    my $fh;
    return $fh if open $fh, '<:raw', $file;
    return undef if $! == ENOENT;
    die "unable to read $file: $!; nothing was written\n";
}

# The version an open file holds, read a chunk at a time.
sub _version_of {
    my ($fh, $file) = @_;
    return 'absent' unless $fh;
    my $digest = Digest::MD5->new;
    sysseek $fh, 0, 0 or die "unable to read $file: $!; nothing was written\n";
    for (;;) {
        my $bytes;
        my $n = sysread $fh, $bytes, $CHUNK;
        defined $n or die "unable to read $file: $!; nothing was written\n";
        last unless $n;
        $digest->add($bytes);
    }
    return 'md5:' . $digest->hexdigest;
}

# $n bytes at offset $at of an open file, or fewer at its end.
sub _bytes_at {
    my ($fh, $at, $n) = @_;
    sysseek $fh, $at, 0 or return '';
    my $bytes = '';
    while (length $bytes < $n) {
        my $got = sysread $fh, $bytes, $n - length $bytes, length $bytes;
        last unless $got;
    }
    return $bytes;
}

{
    # The error of a save that found its file written by another program
    # since this one read or wrote it; it says so in one line.
    package Noctilog::Database::Changed;
    use overload '""' => sub { $_[0]{message} }, fallback => 1;
    sub new {
        my ($class, $file) = @_;
        return bless { file => $file, message => "$file was changed by another program since this"
            . " diary was opened or last saved there; nothing was written\n" }, $class;
    }
    sub file { $_[0]{file} }
}

# write_file_atomically($file, $bytes, check => sub { my ($read_back) = @_; ... },
#                       expect => $version, same => sub { my ($current_fh) = @_; ... })
# $bytes may also be a function that writes the file to the handle it is
# given, flushes it to the disk and returns the version it wrote (dying
# with the reason when it cannot); `check` then gets that handle instead
# of the bytes read back.
# Writes $bytes under $file so that the name always holds a whole file:
# with the writer's lock held, the file is compared with the version the
# caller expects (a Noctilog::Database::Changed error when another program
# wrote it meanwhile) and with what is to be written (when `same` finds
# the current bytes hold it already, nothing is written: "$file.old" keeps
# the version before); the bytes go to a fresh staging file, are flushed
# to the disk and read back for the check (which dies to refuse them); the
# current file is kept as "$file.old"; then the staging file takes the name
# in one rename (keep_previous => 0: no "$file.old" is kept). A name that
# is a symbolic link stays one: the file it points to is replaced. Any failure removes the staging file, leaves $file
# and "$file.old" as they were, and dies with one line.
# Returns { version => the version $file now holds, written => 0 or 1 }.
sub write_file_atomically {
    my ($file, $bytes, %opt) = @_;
    $file = real_path($file);
    my $lock = lock_for_writing($file);
    if ($opt{expect} || $opt{same}) {
        my $current = _open_current($file);
        die Noctilog::Database::Changed->new($file)
            if $opt{expect} && _version_of($current, $file) ne $opt{expect};
        if ($current && $opt{same} && $opt{same}->($current)) {
            my $version = _version_of($current, $file);
            close $lock;
            return { version => $version, written => 0 };
        }
    }
    my ($fh, $new) = create_staging($file, 'new');
    $fh or die "unable to open output file: $new: $!\n";
    my $version;
    my $ok = eval {
        if (ref $bytes eq 'CODE') {
            $version = eval { $bytes->($fh) };
            (my $why = $@) =~ s/\s+\z//;
            die "unable to write output file: $new: $why\n" unless defined $version;
            $opt{check}->($fh) if $opt{check};
        } else {
            write_all($fh, $bytes) or die "unable to write output file: $new: $!\n";
            $version = _version($bytes);
        }
        if ($opt{check} && !ref $bytes) {
            my $back = read_all($fh);
            defined $back or die "unable to read back output file: $new: $!\n";
            $opt{check}->($back);
        }
        close $fh or die "unable to write output file: $new: $!\n";
        my $settle = ($opt{keep_previous} // 1) ? _keep_previous($file) : sub {};
        my $replaced = eval { replace_file($new, $file) };
        my $err = $@;
        $settle->($replaced);
        die $err unless $replaced;
        1;
    };
    unless ($ok) {
        my $err = $@;
        close $fh;
        unlink $new;
        die $err;
    }
    close $lock;
    return { version => $version, written => 1 };
}

# The file about to be replaced becomes "$file.old" (replacing the one
# before) under a second name, or as a copy where the file system has no
# hard links. A save never goes ahead without it. Returns a function to
# call once the new file has taken the name (true) or failed to (false):
# a failure puts back the ".old" that was there before.
sub _keep_previous {
    my ($file) = @_;
    return sub {} unless -f $file;
    my $old = "$file.old";
    my $kept = second_name($file, 'old') // eval {
        my ($fh, $copy) = create_staging($file, 'old');
        $fh or die "$!\n";
        my $in;
        my $bytes = open($in, '<:raw', $file) ? read_all($in) : undef;
        unless (defined $bytes && write_all($fh, $bytes) && close $fh) {
            my $err = "$!";
            unlink $copy;
            die "$err\n";
        }
        $copy;
    };
    my $had_old = -e $old;
    my $former = $had_old ? second_name($old, 'prev') : undef;
    unless (defined $kept && rename $kept, $old) {
        my $err = defined $kept ? "$!" : ($@ =~ s/\s+\z//r);
        unlink grep { defined } $kept, $former;
        die "unable to keep the previous version as $old: $err; nothing was written\n";
    }
    return sub {
        my ($saved) = @_;
        if ($saved) { unlink $former if defined $former }
        elsif (defined $former) { rename $former, $old }
        elsif (!$had_old) { unlink $old }
    };
}

# Saves the two tables to $file; the new file must read back to the very
# same diary before it may replace the one on disk. A file that already
# holds this very diary under this passphrase is left as it is, so that
# "$file.old" always holds the last version that differs from it. Returns
# { version, written } (see write_file_atomically) once $file holds the
# diary; dies with one line otherwise.
#
# The check decrypts and inflates the file as written and compares the
# text with the text the tables were written as, byte for byte (as pieces:
# the 43 MB of a ten-year diary are never gathered into one string). Opening
# the file is decrypting, inflating and parsing that text; the parser is a
# function of the text alone, so equal texts open to the same diary. That
# this diary is the one saved rests on the writer and the reader: the
# writer puts every value in a form the reader gives back unchanged (their
# round-trip tests run thousands of diaries) and refuses what it cannot,
# and the tables are held to the shape the reader demands, so a diary that
# would not open never replaces a database.
#
# %opt: mtime and salt of the file (fresh ones by default), level of the
# compression, expect => the version this program last read or wrote there
# (without it, whatever the file holds is replaced), keep_previous => 0
# (no "$file.old"), and progress => sub { my ($fraction) = @_; ... }.
sub write_database {
    my ($file, $pass, $dreams, $words, %opt) = @_;
    my $progress = $opt{progress} // sub {};
    $progress->(0);
    my @text = eval {
        my $wrong = _wrong_shape($dreams, $words);
        die "$wrong\n" if $wrong;
        _database_pieces($dreams, $words);
    };
    unless (@text) {
        (my $why = $@) =~ s/\s+\z//;
        die "the diary cannot be written to $file ($why); nothing was written\n";
    }
    $progress->(0.25);
    return write_file_atomically($file, sub {
        my ($fh) = @_;
        my $version = _write_encrypted($fh, \@text, $pass, %opt{qw(salt mtime level)});
        $progress->(0.5);
        return $version;
    }, expect => $opt{expect}, keep_previous => $opt{keep_previous},
        same => sub { _holds_text($_[0], $pass, \@text) }, check => sub {
        my ($fh) = @_;
        $progress->(0.6);
        my $same = eval { _file_reads_as($fh, $pass, \@text) };
        _not_read_back($file, $@) unless defined $same;
        die "the diary written to $file does not read back the same; nothing was written\n"
            unless $same;
    });
}

# The CRC-32 of the text given as pieces.
sub _crc32 {
    my ($pieces) = @_;
    my $crc = Compress::Raw::Zlib::crc32('');
    $crc = Compress::Raw::Zlib::crc32($_, $crc) for @$pieces;
    return $crc;
}

# Whether an open database file holds, under $pass, exactly the text given
# as pieces. The trailer of its gzip member (the text's CRC-32 and length)
# lies in the file's last two blocks, which decrypt on their own: a file of
# another text costs three reads of a few bytes to tell apart (and, when
# the lengths agree, the text's CRC-32), and only a file whose trailer
# matches is read, decrypted and compared whole.
sub _holds_text {
    my ($fh, $pass, $pieces) = @_;
    my $from = (-s $fh // 0) - 16;
    return 0 unless $from >= 16 && $from % 8 == 0;
    my $head = _bytes_at($fh, 0, 16);
    return 0 unless length $head == 16 && substr($head, 0, 8) eq $MAGIC;
    my ($key, $iv) = _key_iv($pass, substr($head, 8, 8));
    my $before = $from == 16 ? $iv : _bytes_at($fh, $from - 8, 8);
    my $last = _bytes_at($fh, $from, 16);
    return 0 unless length $before == 8 && length $last == 16;
    my $tail = _cipher()->decrypt($last, $key, $before);
    # The blank padding after the member is 0 to 7 bytes long.
    my $length = 0;
    $length += length for @$pieces;
    my @pads = grep { substr($tail, 12 - $_, 4) eq pack('V', $length % 2**32) && substr($tail, 16 - $_) eq ' ' x $_ } 0 .. 7;
    return 0 unless @pads;
    my $crc = pack 'V', _crc32($pieces);
    return 0 unless grep { substr($tail, 8 - $_, 4) eq $crc } @pads;
    return eval { _file_reads_as($fh, $pass, $pieces) } ? 1 : 0;
}

# Whether decrypted bytes inflate to exactly the text given as pieces.
sub _reads_as {
    my ($plain, $pieces) = @_;
    my $given = 0;
    return _stream_reads_as(sub { $given++ ? undef : $plain }, $pieces);
}

# Whether the database file open as $fh holds, under $pass, exactly the
# text given as pieces; read, decrypted and inflated a chunk at a time.
# Dies like decrypt_bytes on a file that is no database.
sub _file_reads_as {
    my ($fh, $pass, $pieces) = @_;
    my ($next) = _decrypting(_bytes_at($fh, 0, 16), -s $fh // 0, $pass, sub {
        my $bytes;
        my $n = sysread $fh, $bytes, $CHUNK;
        die "$!\n" unless defined $n;
        return $n ? $bytes : undef;
    });
    return _stream_reads_as($next, $pieces);
}

# _decrypting($head, $size, $pass, $read) -> ($next, $key, $iv): $next
# hands out the decrypted bytes of a database file of $size bytes a chunk
# at a time (undef at their end), the padding still on; $head is the
# file's first 16 bytes, $read hands out the encrypted bytes after them
# the same way. Dies like decrypt_bytes on a file that is no database.
sub _decrypting {
    my ($head, $size, $pass, $read) = @_;
    die "Not a Noctilog database: the file does not begin with \"Salted__\"\n"
        unless length $head == 16 && $size >= 16 && substr($head, 0, 8) eq $MAGIC;
    die "Damaged database: the encrypted part is not a whole number of 8-byte blocks"
        . " (the file may be truncated)\n" if ($size - 16) % 8;
    my ($key, $iv) = _key_iv($pass, substr($head, 8, 8));
    my $cbc = _cipher();
    $cbc->start_decrypt($key, $iv);
    my $done;
    my $next = sub {
        return undef if $done;
        my $bytes = $read->();
        return $cbc->add($bytes) if defined $bytes;
        $done = 1;
        return $cbc->finish;
    };
    return ($next, $key, $iv);
}

# The first $n bytes $next hands out, or all when there are fewer, and a
# function that hands out those and then the rest.
sub _first_bytes {
    my ($next, $n) = @_;
    my $first = '';
    while (length $first < $n) {
        my $bytes = $next->() // last;
        $first .= $bytes;
    }
    my $given = 0;
    return ($first, sub { $given++ ? $next->() : $first });
}

# Whether the decrypted bytes $next hands out inflate to exactly the text
# given as pieces.
sub _stream_reads_as {
    my ($next, $pieces) = @_;
    (my $first, $next) = _first_bytes($next, 2);
    return 0 unless substr($first, 0, 2) eq "\x1f\x8b";
    my ($i, $at, $same) = (0, 0, 1);
    _inflate_from($next, sub {
        my ($chunk) = @_;
        my $from = 0;
        while ($same && $from < length $chunk) {
            return $same = 0 if $i > $#$pieces;
            my $n = length($pieces->[$i]) - $at;
            $n = length($chunk) - $from if $n > length($chunk) - $from;
            $same = substr($chunk, $from, $n) eq substr($pieces->[$i], $at, $n);
            ($from, $at) = ($from + $n, $at + $n);
            ($i, $at) = ($i + 1, 0) if $at == length $pieces->[$i];
        }
    });
    $i++ while $i <= $#$pieces && !length $pieces->[$i];
    return $same && $i > $#$pieces ? 1 : 0;
}

sub _not_read_back {
    my ($file, $why) = @_;
    $why =~ s/\s+\z//;
    $why =~ s/\n/ /g;
    die "the diary written to $file does not read back ($why); nothing was written\n";
}

1;
