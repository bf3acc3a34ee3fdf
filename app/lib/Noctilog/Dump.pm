package Noctilog::Dump;
# The dump notation: the text form of the diary database and of the options
# file. The writer is Data::Dumper with its default layout; the reader builds
# the values from the text by itself and never evaluates anything.
use strict;
use warnings;
use Data::Dumper ();
use Exporter 'import';

our @EXPORT_OK = qw(dump_assignment parse_dump);

# Limits that keep a hostile or damaged text from exhausting the process.
our $MAX_DEPTH  = 64;
our $MAX_LENGTH = 1024 * 1024 * 1024;

# dump_assignment('main::word_date', \%map) -> "%main::word_date = (\n...);\n"
# Default Data::Dumper settings, set explicitly so that nobody's globals
# change the layout. Sparseseen only skips bookkeeping for values referenced
# once (all of ours): same output, less than half the time.
sub dump_assignment {
    my ($name, $ref) = @_;
    my $sigil = ref $ref eq 'ARRAY' ? '@' : '%';
    my $d = Data::Dumper->new([$ref], ["*$name"]);
    $d->Indent(2)->Useqq(0)->Terse(0)->Purity(0)->Quotekeys(1)
      ->Pair(' => ')->Sortkeys(0)->Deepcopy(0)->Deparse(0)->Sparseseen(1);
    my $text = $d->Dump;
    # Escapes keep every character above U+00FF out of the text, so it is
    # a byte string; make that explicit for the compressor.
    utf8::downgrade($text);
    return $text;
}

# parse_dump($text, crlf => 1) -> { 'main::name' => \%map, ... }
# Dies with "invalid dump text: ..." when the text departs from the notation.
# CR between tokens is whitespace anyway; crlf => 1 (for a file written with
# text line ends) also turns CR LF inside strings into LF. The database text
# is read without it, so a CR typed into an entry survives.
sub parse_dump {
    my ($text, %opt) = @_;
    die "invalid dump text: no text\n" unless defined $text;
    die "invalid dump text: larger than $MAX_LENGTH bytes\n"
        if length($text) > $MAX_LENGTH;
    $text =~ s/\r\n/\n/g if $opt{crlf} && index($text, "\r") >= 0;
    my %result;
    my $p = Noctilog::Dump::Reader->new(\$text);
    for (;;) {
        $p->skip_space;
        last if $p->at_end;
        next if $p->eat(';');
        my $name = $p->assignment_start;
        my $map = $p->pair_list(')', 1);
        $p->skip_space;
        $p->expect(';');
        $result{$name} = $map;
    }
    return \%result;
}

package Noctilog::Dump::Reader;
use strict;
use warnings;

# All matching happens on the one text through pos(); the tokens are
# anchored with \G so no token ever skips text. Single characters are
# compared with substr and each token's pattern runs only after its first
# character is seen: a failing \G pattern may still search the rest of the
# text for its literal, which would make reading quadratic.
sub new { my ($class, $textref) = @_; pos($$textref) = 0; bless { t => $textref }, $class }

sub fail {
    my ($self, $what) = @_;
    my $t = $self->{t};
    my $at = pos($$t) // 0;
    my $line = 1 + (substr($$t, 0, $at) =~ tr/\n//);
    my $near = substr($$t, $at, 20);
    $near =~ s/[^\x20-\x7e]/?/g;
    die "invalid dump text at line $line: $what"
        . (length $near ? " near \"$near\"" : " at the end") . "\n";
}

sub skip_space { my $t = $_[0]{t}; $$t =~ /\G[ \t\r\n]+/gc; return }
sub at_end     { my $t = $_[0]{t}; return (pos($$t) // 0) >= length $$t }
sub eat {
    my ($self, $c) = @_;
    my $t = $self->{t};
    my $p = pos($$t) // 0;
    return 0 unless substr($$t, $p, length $c) eq $c;
    pos($$t) = $p + length $c;
    return 1;
}

sub expect {
    my ($self, $c) = @_;
    $self->eat($c) or $self->fail("expected \"$c\"");
}

sub assignment_start {
    my ($self) = @_;
    my $t = $self->{t};
    $$t =~ /\G%((?:[A-Za-z_]\w*::)*[A-Za-z_]\w*)[ \t\r\n]*=[ \t\r\n]*\(/gca
        or $self->fail('expected an assignment "%name = ("');
    return $1;
}

# Flat maps of integers (the date sets of the word index, by far the most
# numerous values of a database text) are read by one list-context match:
# every pair is anchored at the end of the one before, and a comma must be
# followed by another pair, so the pairs read are exactly the text's. A
# value may be written bare or quoted ('1', as a set read back from a file
# and saved again used to be).
my $FLAT_PAIRS = qr/\G[ \t\r\n]*'([^'\\]*)'[ \t\r\n]*=>[ \t\r\n]*(?|(-?(?:0|[1-9][0-9]*))(?![0-9A-Za-z_.])|'(-?(?:0|[1-9][0-9]*))')[ \t\r\n]*(?:,(?=[ \t\r\n]*')|(?=[ \t\r\n]*\}))/;
my $ONES_KEYS  = qr/\G[ \t\r\n]*'([^'\\]*)'[ \t\r\n]*=>[ \t\r\n]*(?:1(?![0-9A-Za-z_.])|'1')[ \t\r\n]*(?:,(?=[ \t\r\n]*')|(?=[ \t\r\n]*\}))/;
my $MAP_KEY    = qr/\G'([^'\\]*)'[ \t\r\n]*=>[ \t\r\n]*\{/;
my $MAP_CLOSE  = qr/\G[ \t\r\n]*\}/;

# Reads a flat map of integers at pos, up to its "}", or returns undef with
# pos unchanged.
sub _flat_map {
    my ($t) = @_;
    my $start = pos($$t);
    # Sets: every value 1, so only the keys need reading.
    my @keys = $$t =~ /$ONES_KEYS/gc;
    if ($$t =~ /$MAP_CLOSE/gc) {
        my %set;
        @set{@keys} = (1) x @keys;
        return \%set;
    }
    pos($$t) = $start;
    my %map = $$t =~ /$FLAT_PAIRS/gc;
    unless ($$t =~ /$MAP_CLOSE/gc) {
        pos($$t) = $start;
        return undef;
    }
    $_ = _integer($_) for values %map;
    return \%map;
}

# Pairs up to the closing bracket.
sub pair_list {
    my ($self, $close, $depth) = @_;
    my $t = $self->{t};
    $self->fail('nested too deeply') if $depth > $Noctilog::Dump::MAX_DEPTH;
    if ($close eq '}') {
        my $flat = _flat_map($t);
        return $flat if $flat;
    }
    my %map;
    $self->skip_space;
    return \%map if $self->eat($close);
    for (;;) {
        # A run of "'word' => { flat map }" pairs.
        while ($depth < $Noctilog::Dump::MAX_DEPTH) {
            my $at = pos($$t);
            last unless $$t =~ /$MAP_KEY/gc;
            my $key = $1;
            my $flat = _flat_map($t);
            unless ($flat) { pos($$t) = $at; last }
            $map{$key} = $flat;
            $self->skip_space;
            return \%map if $self->eat($close);
            $self->expect(',');
            $self->skip_space;
        }
        my ($key) = $self->scalar_value;
        $self->fail('expected a key') unless defined $key;
        $self->skip_space;
        $self->expect('=>');
        $map{$key} = $self->value($depth);
        $self->skip_space;
        return \%map if $self->eat($close);
        $self->expect(',');
        $self->skip_space;
    }
}

sub value {
    my ($self, $depth) = @_;
    $self->skip_space;
    my @scalar = $self->scalar_value;
    return $scalar[0] if @scalar;
    return $self->pair_list('}', $depth + 1) if $self->eat('{');
    return $self->list($depth + 1) if $self->eat('[');
    $self->fail('expected a value');
}

sub list {
    my ($self, $depth) = @_;
    $self->fail('nested too deeply') if $depth > $Noctilog::Dump::MAX_DEPTH;
    my @list;
    $self->skip_space;
    return \@list if $self->eat(']');
    for (;;) {
        push @list, $self->value($depth);
        $self->skip_space;
        return \@list if $self->eat(']');
        $self->expect(',');
    }
}

my %SIMPLE_ESCAPE = (n => "\n", t => "\t", r => "\r", f => "\f", e => "\e", a => "\a",
                     '\\' => '\\', '"' => '"', '$' => '$', '@' => '@');

# Integer text that a number gives back digit for digit becomes that number,
# so that the writer puts it bare again (it quotes text); anything longer,
# and "-0", stays the text it was.
sub _integer {
    my ($digits) = @_;
    return length($digits) <= 10 && $digits ne '-0' ? 0 + $digits : $digits;
}

# A quoted string, a bare integer or undef; nothing (an empty list) when the
# next token is none of them. Scalars come back as the text written, so a
# number-like string ('007', '1e5', a 23-digit number) stays that string.
sub scalar_value {
    my ($self) = @_;
    my $t = $self->{t};
    $self->skip_space;
    my $at = pos($$t) // 0;
    my $first = substr($$t, $at, 1);
    if ($first eq "'") {
        my $s = $self->_quoted_body("'");
        $s =~ s/\\([\\'])/$1/g if index($s, '\\') >= 0;
        return $s;
    }
    if ($first eq '"') {
        my $raw = $self->_quoted_body('"');
        if (index($raw, '\\') >= 0 || $raw =~ /[\$\@]/) {
            my ($bad, $sigil);
            # One pass from left to right: every backslash starts an escape, so
            # a "$" or "@" that is not part of one would interpolate in Perl;
            # refuse it rather than guess what the writer meant.
            $raw =~ s{\\(?:x\{([0-9A-Fa-f]{1,6})\}|x([0-9A-Fa-f]{1,2})|(.))|([\$\@])}{
                defined $1 ? chr(hex $1)
                : defined $2 ? chr(hex $2)
                : defined $4 ? do { $sigil = 1; '' }
                : exists $SIMPLE_ESCAPE{$3} ? $SIMPLE_ESCAPE{$3}
                : do { $bad //= $3; '' }
            }gse;
            $self->fail('unescaped "$" or "@" in a double-quoted string') if $sigil;
            $self->fail("unknown escape \"\\$bad\" in a double-quoted string") if defined $bad;
        }
        # The writer double-quotes only strings of characters (not bytes):
        # read them back as such.
        utf8::upgrade($raw);
        return $raw;
    }
    if ($first eq '-' || ($first ge '0' && $first le '9')) {
        return _integer($1) if $$t =~ /\G(-?(?:0|[1-9][0-9]*))(?![0-9A-Za-z_.])/gc;
    }
    if ($first eq 'u' && $$t =~ /\Gundef(?![0-9A-Za-z_])/gc) {
        return (undef);
    }
    return;
}

# The text between the quote at pos and the next quote that no backslash
# escapes; pos moves past the closing quote. Each match takes a bounded
# number of atoms, far below the regex engine's limit on repeated groups,
# and goes on from where the last one stopped: linear in the length,
# whatever the string holds.
my %QUOTED_CHUNK = ("'" => qr/\G[^'\\]*+(?:\\.[^'\\]*+){0,10000}+/s,
                    '"' => qr/\G[^"\\]*+(?:\\.[^"\\]*+){0,10000}+/s);

sub _quoted_body {
    my ($self, $quote) = @_;
    my $t = $self->{t};
    my $open = pos($$t) // 0;
    my $chunk = $QUOTED_CHUNK{$quote};
    pos($$t) = $open + 1;
    for (;;) {
        my $from = pos($$t);
        $$t =~ /$chunk/gc;
        my $at = pos($$t) // $from;
        if (substr($$t, $at, 1) eq $quote) {
            pos($$t) = $at + 1;
            return substr($$t, $open + 1, $at - $open - 1);
        }
        next if $at > $from && $at < length $$t;
        pos($$t) = $open;
        $self->fail('unterminated string');
    }
}

1;
