package Noctilog::Dump;
# The dump notation: the text form of the diary database and of the options
# file. The writer gives the layout of Data::Dumper's default settings; the
# reader builds the values from the text by itself and never evaluates
# anything.
use strict;
use warnings;
use Noctilog::Dump::SetMap;
use Exporter 'import';

our @EXPORT_OK = qw(dump_assignment dump_pieces parse_dump);

# Limits that keep a hostile or damaged text from exhausting the process.
our $MAX_DEPTH  = 64;
our $MAX_LENGTH = 1024 * 1024 * 1024;

# dump_assignment('main::word_date', \%map) -> "%main::word_date = (\n...);\n"
# The layout Data::Dumper gives with its default settings: every pair and
# list element on a line of its own, two columns right of its container's
# opening bracket, each closing bracket in that bracket's column. Scalars:
# an integer of up to ten characters (as the reader gives it back as a
# number) bare, other text in single quotes, text holding characters above
# U+007F that is kept as characters in double quotes with \x{...} escapes,
# so the result is always a byte string. Only maps, lists and scalars can
# be written; anything else dies, since the reader could not give it back.
sub dump_assignment {
    my ($name, $ref) = @_;
    return join '', dump_pieces($name, $ref);
}

# dump_pieces($name, $ref): the same text as a list of pieces, one or a few
# for each pair or element of the outermost bracket, so that a large dump
# can be compressed and compared piece by piece instead of as one string.
sub dump_pieces {
    my ($name, $ref) = @_;
    my $sigil = ref $ref eq 'ARRAY' ? '@' : '%';
    my $head = "$sigil$name = (";
    my $col = length($head) - 1;
    my @items = ref $ref eq 'ARRAY' ? _list_items($ref, $col, 1) : _map_pairs($ref, $col);
    return ("$head);\n") unless @items;
    my @pieces = ("$head\n", _unrolled(shift @items));
    push @pieces, ",\n", _unrolled($_) for @items;
    push @pieces, "\n" . (' ' x $col) . ");\n";
    utf8::downgrade($_) for @pieces;
    return @pieces;
}

# The pairs of the outermost map. The sets of a map read lazily that were
# never touched are copied as they were read, in this very layout, in
# their keys' place among the others.
sub _map_pairs {
    my ($map, $col) = @_;
    my $lazy = tied %$map;
    return _pairs($map, $col, 1) unless $lazy && $lazy->isa('Noctilog::Dump::SetMap');
    return $lazy->pairs_in_order($col, sub { _pair($_[0], $_[1], $col, 1) });
}

# A text longer than this is not copied into the lines around it: it and
# every value holding it stay a rope, a list of the strings that follow
# each other, which dump_pieces hands on as pieces of their own. A diary
# of one long entry is then held once more, not once for every line built
# around it.
our $LONG = 1 << 16;

sub _unrolled { ref $_[0] ? @{$_[0]} : $_[0] }

# The strings and ropes given, following each other: a string, or a rope
# when any of them is one.
sub _rope {
    return join '', @_ unless grep { ref } @_;
    my @out;
    for my $part (@_) {
        for my $s (_unrolled($part)) {
            if (@out && length $out[-1] < $LONG && length $s < $LONG) { $out[-1] .= $s }
            else { push @out, $s }
        }
    }
    return \@out;
}

my $SHORT_INTEGER = qr/\A(?:0|-?[1-9][0-9]{0,8}|[1-9][0-9]{9})\z/;

sub _scalar {
    my ($v) = @_;
    return 'undef' unless defined $v;
    return $v if $v =~ $SHORT_INTEGER;
    return _quoted($v);
}

sub _quoted {
    return _quoted_rope($_[0]) if length $_[0] > $LONG;
    my ($v) = @_;
    if (utf8::is_utf8($v) && $v =~ /[^\x00-\x7f]/) {
        $v =~ s/([\\"\$\@])/\\$1/g;
        $v =~ s/([^\x00-\x7f])/_escape(ord $1)/ge;
        return qq{"$v"};
    }
    $v =~ s/([\\'])/\\$1/g if $v =~ /[\\']/;
    return "'$v'";
}

# The same for a long text, as a rope: its quotes and the text escaped in
# place, in the one copy the rope holds.
sub _quoted_rope {
    my $rope = ["'", $_[0], "'"];
    for ($rope->[1]) {
        if (utf8::is_utf8($_) && /[^\x00-\x7f]/) {
            @$rope[0, 2] = ('"', '"');
            s/([\\"\$\@])/\\$1/g;
            s/([^\x00-\x7f])/_escape(ord $1)/ge;
        } elsif (/[\\']/) {
            s/([\\'])/\\$1/g;
        }
    }
    return $rope;
}

# The reader takes code points up to U+FFFFFF; none beyond Unicode is
# written.
sub _escape {
    my ($code) = @_;
    die sprintf("the character U+%X is beyond Unicode and cannot be written\n", $code)
        if $code > 0x10FFFF;
    return sprintf '\\x{%x}', $code;
}

# A value at column $col (where its first character goes), $depth brackets
# deep: no deeper than the reader goes, which also ends a list that holds
# itself.
sub _value {
    my ($v, $col, $depth) = @_;
    my $type = ref $v;
    return _scalar($v) if $type eq '';
    die "the values are nested too deeply for the dump notation\n" if $depth > $MAX_DEPTH;
    my @items = $type eq 'HASH' ? _pairs($v, $col, $depth)
              : $type eq 'ARRAY' ? _list_items($v, $col, $depth)
              : die "a $type reference cannot be written in the dump notation\n";
    my ($open, $close) = $type eq 'HASH' ? ('{', '}') : ('[', ']');
    return "$open$close" unless @items;
    return _rope("$open\n", map({ ($_, ",\n") } @items[0 .. $#items - 1]), $items[-1],
                 "\n" . (' ' x $col) . $close) if grep { ref } @items;
    return "$open\n" . join(",\n", @items) . "\n" . (' ' x $col) . $close;
}

# The pairs of a map whose opening bracket stands at column $col, a line
# each (to be joined with ",\n"), in the order of their keys: the same
# tables always give the same text, so two dumps of one diary compare
# equal and a save can tell that nothing changed. A set (plain keys, every value 1: the
# word index's date sets, most of a database) is written as one piece, by
# one join.
sub _pairs {
    my ($map, $col, $depth) = @_;
    my $pad = ' ' x ($col + 2);
    my @keys = keys %$map;
    return () unless @keys;
    my $keys = join '', @keys;
    # Every value is 1 when the values joined by NULs are; they are read in
    # the map's own order, so no key is looked up again.
    if ($keys !~ /['\\]/ && !(utf8::is_utf8($keys) && $keys =~ /[^\x00-\x7f]/)
        && do { no warnings 'uninitialized'; "\0" . join("\0", values %$map) eq "\x{0}1" x @keys }) {
        return "$pad'" . join("' => 1,\n$pad'", sort @keys) . "' => 1";
    }
    return map { _pair($_, $map->{$_}, $col, $depth) } sort @keys;
}

sub _pair {
    my ($key, $value, $col, $depth) = @_;
    my $k = _quoted($key);
    my $v = _value($value, $col + 2 + (ref $k ? length join '', @$k : length $k) + 4, $depth + 1);
    return ref $k || ref $v ? _rope(' ' x ($col + 2), $k, ' => ', $v) : ' ' x ($col + 2) . "$k => " . $v;
}

sub _list_items {
    my ($list, $col, $depth) = @_;
    my $pad = ' ' x ($col + 2);
    return map { my $v = _value($_, $col + 2, $depth + 1); ref $v ? _rope($pad, $v) : $pad . $v } @$list;
}

# parse_dump($text, crlf => 1) -> { 'main::name' => \%map, ... }
# Dies with "invalid dump text: ..." when the text departs from the notation.
# CR between tokens is whitespace anyway; crlf => 1 (for a file written with
# text line ends) also turns CR LF inside strings into LF. The database text
# is read without it, so a CR typed into an entry survives.
# A text laid out as the writer lays it out is read by a quicker reader;
# anything else, and every error, goes to the general reader, which reads
# the same tables from any layout (general => 1 goes there at once).
# lazy_sets => 1: a map of sets written in the writer's layout (the word
# index) comes back as a Noctilog::Dump::SetMap, whose sets are checked now
# and made into hashes when first touched; it keeps the text meanwhile.
sub parse_dump {
    my ($text, %opt) = @_;
    die "invalid dump text: no text\n" unless defined $text;
    die "invalid dump text: larger than $MAX_LENGTH bytes\n"
        if length($text) > $MAX_LENGTH;
    $text =~ s/\r\n/\n/g if $opt{crlf} && index($text, "\r") >= 0;
    unless ($opt{general}) {
        my $reader = Noctilog::Dump::Reader->new(\$text);
        $reader->{lazy_sets} = $opt{lazy_sets};
        my $tables = eval { $reader->as_written };
        return $tables if $tables;
    }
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

# A set laid out exactly as the writer lays it out, keys plain, every value
# a bare 1:
#     {LF PAD 'k1' => 1, LF PAD 'k2' => 1 LF PAD2 }
# is read by splitting at its one separator (compiled once for each pad).
# When the separators hold every quote of the text and no backslash is
# there, the pieces are the keys exactly as written. Returns the set with pos past its "}", or undef with
# pos unchanged (the general readers take any other layout).
my %SET_SEPARATOR;

sub _set_as_written {
    my ($t) = @_;
    my $start = pos($$t);
    my $end = index($$t, '}', $start);
    return undef if $end < 0 || $$t !~ /\G(\n *)'/gc;
    my $lead = $1;
    my $from = pos($$t);
    pos($$t) = $start;
    my $last = rindex($$t, "' => 1\n", $end);
    return undef if $last < $from
        || (my $blanks = substr($$t, $last + 7, $end - $last - 7)) =~ /[^ ]/;
    my $inner = substr($$t, $from, $last - $from);
    my $separator = $SET_SEPARATOR{$lead} //= qr/\Q' => 1,$lead'\E/;
    my @keys = split $separator, $inner, -1;
    return undef unless ($inner =~ tr/'//) == 2 * $#keys && index($inner, '\\') < 0;
    my %set;
    keys(%set) = @keys;
    @set{@keys} = (1) x @keys;
    pos($$t) = $end + 1;
    return \%set;
}

# Reads a flat map of integers at pos, up to its "}", or returns undef with
# pos unchanged.
sub _flat_map {
    my ($t) = @_;
    my $start = pos($$t);
    my $set = _set_as_written($t);
    return $set if $set;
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

# The quicker reader, for maps with single-quoted keys, as the writer (and
# Data::Dumper) gives them: a key and its arrow are one anchored match, a
# set of dates one split, and a single-quoted string ends at the next quote
# found with index() unless a backslash comes first. Anything else makes it
# give up (undef), and the text is read again by the general reader. Both
# share the readers of sets and of other scalars, so what the quicker one
# reads, it reads as the general one does.
sub as_written {
    my ($self) = @_;
    my $t = $self->{t};
    # Where the next backslash is: strings before it need no unescaping.
    $self->{backslash} = -1;
    my %result;
    for (;;) {
        $$t =~ /\G[ \t\r\n;]*/gc;
        last if pos($$t) >= length $$t;
        $$t =~ /\G%((?:[A-Za-z_]\w*::)*[A-Za-z_]\w*)[ \t\r\n]*=[ \t\r\n]*\(/gca or return undef;
        my $name = $1;
        # The column of "(", which the layout of a lazily read map follows.
        my $column = $self->{lazy_sets} ? pos($$t) - 2 - rindex($$t, "\n", pos($$t) - 1) : undef;
        my $map = $self->_quick_pairs(')', 1, $column) or return undef;
        $$t =~ /\G[ \t\r\n]*;/gc or return undef;
        $result{$name} = $map;
    }
    return \%result;
}

# A key with no backslash, and the arrow after it.
my $QUICK_KEY = qr/\G[ \t\r\n]*'([^'\\]*)'[ \t\r\n]*=>[ \t\r\n]*/;
my %QUICK_CLOSE = (')' => qr/\G[ \t\r\n]*\)/, '}' => qr/\G[ \t\r\n]*\}/, ']' => qr/\G[ \t\r\n]*\]/);

sub _quick_pairs {
    my ($self, $close, $depth, $column) = @_;
    my $t = $self->{t};
    return undef if $depth >= $Noctilog::Dump::MAX_DEPTH;
    if ($close eq '}') {
        my $flat = _flat_map($t);
        return $flat if $flat;
    }
    my $end = $QUICK_CLOSE{$close};
    my (%map, %lazy);
    return \%map if $$t =~ /$end/gc;
    for (;;) {
        my $key;
        # A set laid out as written is checked and left in the text.
        if (defined $column && defined(my $set = $self->_set_in_place($column))) {
            $key = shift @$set;
            delete $map{$key};
            $lazy{$key} = $set;
            next if $$t =~ /\G[ \t\r\n]*,/gc;
            last if $$t =~ /$end/gc;
            return undef;
        }
        if ($$t =~ /$QUICK_KEY/gc) {
            $key = $1;
        }
        else {
            $$t =~ /\G[ \t\r\n]*(['"])/gc or return undef;
            # A key in double quotes is read as the general reader reads it.
            ($key) = $1 eq "'" ? $self->_quick_quoted : do { pos($$t)--; $self->scalar_value };
            $$t =~ /\G[ \t\r\n]*=>[ \t\r\n]*/gc or return undef;
        }
        delete $lazy{$key};
        # A set as written (the word index's dates) is read at once.
        if (substr($$t, pos($$t), 1) eq '{' && $depth + 1 < $Noctilog::Dump::MAX_DEPTH) {
            pos($$t)++;
            my $set = _set_as_written($t);
            if ($set) {
                $map{$key} = $set;
                next if $$t =~ /\G[ \t\r\n]*,/gc;
                last if $$t =~ /$end/gc;
                return undef;
            }
            pos($$t)--;
        }
        my @value = $self->_quick_value($depth) or return undef;
        $map{$key} = $value[0];
        next if $$t =~ /\G[ \t\r\n]*,/gc;
        last if $$t =~ /$end/gc;
        return undef;
    }
    return \%map unless %lazy;
    my $copy = $$t;
    tie my %sets, 'Noctilog::Dump::SetMap', \$copy, \%map, \%lazy, $column;
    return \%sets;
}

# A pair of the outermost map at pos whose value is a set, laid out exactly
# as the writer lays it out for a map whose "(" stands at $column, every key
# of the set of one width W:
#     LF PAD 'key' => {LF PAD2 'k1' => 1, ... LF PAD2 'kn' => 1 LF PAD3 }
# (PAD two columns right of "(", PAD2 two right of "{", PAD3 under "{").
# Every byte but the keys' is compared with that layout and the keys are
# checked to hold no quote or backslash, so the set read later from its
# place is what the readers above would read now. Returns [key, place] for
# Noctilog::Dump::SetMap with pos past the "}", or undef with pos unchanged.
# (Found with index and substr: a \G pattern whose literal is missing here
# would look for it through the rest of the text.)
my %LINE_LAYOUT;

sub _set_in_place {
    my ($self, $column) = @_;
    my $t = $self->{t};
    my $start = pos($$t);
    my $pad = $column + 2;
    my $open = $start + 1 + $pad;
    return undef unless substr($$t, $start, $pad + 1) eq "\n" . (' ' x $pad);
    my ($key, $close_quote);
    if (substr($$t, $open, 1) eq "'") {
        $close_quote = index($$t, "'", $open + 1);
        return undef if $close_quote < 0;
        $key = substr($$t, $open + 1, $close_quote - $open - 1);
        return undef if index($key, '\\') >= 0;
    } elsif (substr($$t, $open, 1) eq '"') {
        # A word with letters beyond ASCII, escaped as the writer escapes it.
        pos($$t) = $open;
        ($key) = eval { $self->scalar_value };
        $close_quote = pos($$t) - 1;
        pos($$t) = $start;
        return undef unless defined $key;
    } else {
        return undef;
    }
    my $pad2 = $pad + ($close_quote - $open + 1) + 6;
    my $lines = $close_quote + 6;
    return undef unless substr($$t, $close_quote + 1, $pad2 + 7) eq " => {\n" . (' ' x $pad2) . "'";
    my $width = index($$t, "'", $lines + $pad2 + 2) - ($lines + $pad2 + 2);
    return undef if $width < 0;
    my $line = $pad2 + $width + 9;
    my $close = index($$t, '}', $lines);
    my $count = ($close - $lines - $pad2 + 2) / $line;
    return undef unless $close > $lines && $count >= 1 && $count == int $count;
    my ($mask, $layout) = @{ $LINE_LAYOUT{"$pad2 $width"} //= [
        ("\xff" x ($pad2 + 2)) . ("\0" x $width) . ("\xff" x 7),
        "\n" . (' ' x $pad2) . "'" . ("\0" x $width) . "' => 1," ] };
    my $expected = $layout x $count;
    substr($expected, -1) = "\n";
    my $written = substr($$t, $lines, $count * $line);
    return undef unless ($written & $mask x $count) eq $expected
        && ($written =~ tr/'\\//) == 2 * $count
        && substr($$t, $lines + $count * $line, $pad2 - 2) eq ' ' x ($pad2 - 2);
    pos($$t) = $close + 1;
    return [$key, $start + 1, $close - $start, $lines, $count, $pad2, $width];
}

sub _quick_list {
    my ($self, $depth) = @_;
    my $t = $self->{t};
    return undef if $depth >= $Noctilog::Dump::MAX_DEPTH;
    my @list;
    return \@list if $$t =~ /$QUICK_CLOSE{']'}/gc;
    for (;;) {
        $$t =~ /\G[ \t\r\n]*/gc;
        my @value = $self->_quick_value($depth) or return undef;
        push @list, $value[0];
        next if $$t =~ /\G[ \t\r\n]*,/gc;
        return \@list if $$t =~ /$QUICK_CLOSE{']'}/gc;
        return undef;
    }
}

# The value at pos, as a list of one; an empty list where the quicker
# reader gives up.
sub _quick_value {
    my ($self, $depth) = @_;
    my $t = $self->{t};
    my $at = pos($$t);
    my $first = substr($$t, $at, 1);
    if ($first eq "'") {
        pos($$t) = $at + 1;
        return $self->_quick_quoted;
    }
    if ($first eq '{' || $first eq '[') {
        pos($$t) = $at + 1;
        my $inner = $first eq '{' ? $self->_quick_pairs('}', $depth + 1) : $self->_quick_list($depth + 1);
        return $inner ? ($inner) : ();
    }
    return $self->scalar_value if $first eq '"' || $first eq '-' || $first eq 'u'
        || ($first ge '0' && $first le '9');
    return;
}

# The single-quoted string whose opening quote is just before pos. One
# with a backslash before its end goes through the general string reader.
sub _quick_quoted {
    my ($self) = @_;
    my $t = $self->{t};
    my $open = pos($$t);
    my $close = index($$t, "'", $open);
    my $backslash = $self->{backslash};
    if ($backslash < $open) {
        $backslash = index($$t, '\\', $open);
        $self->{backslash} = $backslash = $backslash < 0 ? length $$t : $backslash;
    }
    if ($close < 0 || $backslash < $close) {
        pos($$t) = $open - 1;
        return $self->scalar_value;
    }
    pos($$t) = $close + 1;
    return substr($$t, $open, $close - $open);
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
