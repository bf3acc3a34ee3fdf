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
use Crypt::CBC ();
use Digest::MD5 qw(md5);
use Encode ();
use Fcntl qw(O_WRONLY O_CREAT O_TRUNC O_RDONLY);
use File::Basename qw(dirname);
use IO::Compress::Gzip qw($GzipError);
use IO::Handle ();
use IO::Uncompress::Gunzip qw($GunzipError);
use Noctilog::Dump qw(dump_assignment parse_dump);
use Exporter 'import';

our @EXPORT_OK = qw(
    normalize_passphrase database_text parse_database_text
    encrypt_bytes decrypt_bytes gzip_text gunzip_or_text
    encode_database decode_database read_database write_database
    read_file_bytes write_file_atomically
);

my $MAGIC = 'Salted__';

# Largest database text we agree to inflate; a damaged or hostile file
# must not make us allocate without end.
our $MAX_TEXT = 1024 * 1024 * 1024;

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

sub _cipher {
    my ($pass, $salt) = @_;
    my ($key, $iv) = _key_iv($pass, $salt);
    my $c = eval {
        Crypt::CBC->new(-cipher => 'Blowfish', -key => $key, -literal_key => 1,
                        -keysize => 56, -iv => $iv, -header => 'none',
                        -padding => 'none', -nodeprecate => 1);
    };
    die "Couldn't create CBC object" unless $c;
    return $c;
}

sub _random_salt {
    if (open my $fh, '<:raw', '/dev/urandom') {
        my $n = read $fh, my $salt, 8;
        return $salt if defined $n && $n == 8;
    }
    return pack 'C8', map { int rand 256 } 1 .. 8;
}

# Plaintext padded with blanks to a whole number of blocks (nothing is
# added when it already is one).
sub encrypt_bytes {
    my ($plain, $pass, $salt) = @_;
    $salt //= _random_salt();
    my $pad = (8 - length($plain) % 8) % 8;
    return $MAGIC . $salt . _cipher($pass, $salt)->encrypt($plain . (' ' x $pad));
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
    return _cipher($pass, substr($bytes, 8, 8))->decrypt($body);
}

sub gzip_text {
    my ($text, $mtime) = @_;
    my $out;
    IO::Compress::Gzip::gzip(\$text => \$out, Minimal => 0, Time => $mtime // time,
                             Name => undef, TextFlag => 0)
        or die "gzip failed: $GzipError\n";
    return $out;
}

# Decrypted bytes -> database text. A gzip member is inflated (the padding
# behind it is ignored, so no byte of its trailer can be mistaken for
# padding); anything else is the text itself, minus the blanks that the
# padding may have added to the last block.
sub gunzip_or_text {
    my ($plain) = @_;
    if (substr($plain, 0, 2) eq "\x1f\x8b") {
        my $text;
        my $z = IO::Uncompress::Gunzip->new(\$plain, Transparent => 0, Strict => 1,
                                            MultiStream => 0)
            or die "Unable to uncompress database\n";
        my $status;
        my $got = 0;
        $text = '';
        while (($status = $z->read(my $chunk, 1 << 20)) > 0) {
            $text .= $chunk;
            die "Unable to uncompress database\n" if length($text) > $MAX_TEXT;
        }
        die "Unable to uncompress database\n" if $status < 0;
        $z->close;
        return $text;
    }
    my $keep = length($plain) - 8;
    $keep = 0 if $keep < 0;
    my $tail = substr($plain, $keep);
    $tail =~ s/ +\z//;
    return substr($plain, 0, $keep) . $tail;
}

# The database text: the dump of dreams_bydate, ";" LF, the dump of word_date.
sub database_text {
    my ($dreams, $words) = @_;
    return dump_assignment('main::dreams_bydate', $dreams) . ";\n"
         . dump_assignment('main::word_date', $words);
}

# Returns ($dreams, $words); dies unless both assignments are there and
# have the right shape.
sub parse_database_text {
    my ($text) = @_;
    my $tables = parse_dump($text);
    my $dreams = $tables->{'main::dreams_bydate'};
    my $words  = $tables->{'main::word_date'};
    die "invalid database text: the entries are missing\n" unless $dreams;
    die "invalid database text: the word index is missing\n" unless $words;
    for my $date (keys %$dreams) {
        my $e = $dreams->{$date};
        die "invalid database text: the entry for \"$date\" is not a list of three values\n"
            unless ref $e eq 'ARRAY' && @$e == 3 && !grep { ref } @$e;
    }
    for my $word (keys %$words) {
        die "invalid database text: the index word \"$word\" has no set of dates\n"
            unless ref $words->{$word} eq 'HASH';
    }
    return ($dreams, $words);
}

sub encode_database {
    my ($dreams, $words, $pass, %opt) = @_;
    return encrypt_bytes(gzip_text(database_text($dreams, $words), $opt{mtime}), $pass, $opt{salt});
}

# File bytes -> ($dreams, $words). A wrong passphrase normally shows up as
# a text that does not parse.
sub decode_database {
    my ($bytes, $pass) = @_;
    return parse_database_text(gunzip_or_text(decrypt_bytes($bytes, $pass)));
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

# Write $bytes to "$file.new", flush it to the disk, keep the current file
# as "$file.old" and move the new one in place. The file name always holds
# a whole database: the previous version is linked (not moved) to ".old",
# and the last rename replaces the name in one step.
sub write_file_atomically {
    my ($file, $bytes) = @_;
    my $new = "$file.new";
    my $old = "$file.old";
    sysopen(my $fh, $new, O_WRONLY | O_CREAT | O_TRUNC, 0666)
        or die "unable to open output file: $new\n";
    binmode $fh;
    my $ok = print {$fh} $bytes;
    $ok &&= $fh->flush;
    $ok &&= $fh->sync;
    $ok = close($fh) && $ok;
    unless ($ok) {
        my $err = "$!";
        unlink $new;
        die "unable to write output file: $new: $err\n";
    }
    if (-e $file) {
        unlink $old;
        link($file, $old) or _copy_file($file, $old);
    }
    # The new database stays in ".new" when it cannot take the name; that
    # is a failed save, not a finished one.
    rename $new, $file or die "unable to replace $file with $new: $!\n";
    _sync_dir(dirname($file));
    return 1;
}

sub _copy_file {
    my ($from, $to) = @_;
    my $bytes = eval { read_file_bytes($from) } // return;
    open my $out, '>:raw', $to or return;
    print {$out} $bytes;
    $out->flush;
    $out->sync;
    close $out;
}

sub _sync_dir {
    my ($dir) = @_;
    sysopen(my $dh, $dir, O_RDONLY) or return;
    $dh->sync;
    close $dh;
}

sub write_database {
    my ($file, $pass, $dreams, $words, %opt) = @_;
    write_file_atomically($file, encode_database($dreams, $words, $pass, %opt));
}

1;
