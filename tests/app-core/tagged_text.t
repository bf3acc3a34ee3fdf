# Tagged text: entity encoding, the writer over a text widget's dump, the
# reader into a sink, and the tail trimming.
use strict;
use warnings;
use utf8;
use Test::More;
binmode Test::More->builder->$_, ":encoding(UTF-8)" for qw(output failure_output todo_output);
use Noctilog::TaggedText qw(encode_string decode_string tounicode trim_string tagged_content
                            trim_tagged write_tagged post_encoded tagged_text_runs);

subtest 'entity encoding' => sub {
    my @cases = (
        [q{don't 'word' "word" a -- b}, 'don&rsquo;t &lsquo;word&rsquo; &ldquo;word&rdquo; a &ndash; b',
         'don’t ‘word’ “word” a – b'],
        [q{a ' b}, 'a &quot; b', q{a ' b}],
        ["caf\x{e9} & more", 'caf&#xe9; &amp; more', "caf\x{e9} & more"],
        ['AT&T &amp; &lt;', 'AT&amp;T &amp;amp; &amp;lt;', 'AT&T &amp; &lt;'],
        ["a --- b", 'a &mdash; b', "a — b"],
        ["a---\nb", "a&mdash; b", "a— b"],
        ["a--\tb -- c", "a&ndash; b &ndash; c", "a– b – c"],
        ['a--b ---', 'a--b ---', 'a--b ---'],
        ['<b> x>y', '&lt;b&gt; x&gt;y', '<b> x>y'],
        [qq{"" "}, '&rdquo;&rdquo; &rdquo;', '”” ”'],
        ["“”‘’—–", '&ldquo;&rdquo;&lsquo;&rsquo;&mdash;&ndash;', "“”‘’—–"],
        ["\x{1F600} \x{80} \x{81}", "&#x1f600; \x{80} &#x81;", "\x{1F600} \x{80} \x{81}"],
        ["é'", '&#xe9;&rsquo;', "é’"],
        ["line\r\nnext\ttab", "line\r\nnext\ttab", "line\r\nnext\ttab"],
        ['', '', ''],
    );
    for my $c (@cases) {
        my ($typed, $stored, $shown) = @$c;
        is encode_string($typed), $stored, "encode: $typed";
        is decode_string($stored), $shown, "decode: $stored";
    }
    is decode_string('&#e9;&#x263a;&#xZZ;'), "é\x{263a}", 'digits are hexadecimal, with or without x';
    is tounicode('x41'), 'A', 'tounicode';
    is trim_string("  \n"), "  \n", 'whitespace-only text stays';
    is trim_string("\t a b \n"), 'a b', 'trim';
};

# A text widget's dump of: "Hello world\n" with "ello wo" italic,
# "wor" bold (overlapping), and the usual marks and final line break.
my @dump = (
    'mark', 'current', '1.0',
    'text', 'H', '1.0',
    'tagon', 'ital', '1.1',
    'text', 'ello ', '1.1',
    'tagon', 'bold', '1.6',
    'text', 'wo', '1.6',
    'tagoff', 'ital', '1.8',
    'text', 'r', '1.8',
    'tagoff', 'bold', '1.9',
    'tagon', 'sel', '1.9',
    'text', "ld -- 'it'\n", '1.9',
    'tagoff', 'sel', '1.21',
    'image', 'image1', '2.0',
    'window', '.text.button', '2.1',
    'text', "  \n", '2.2',
    'mark', 'insert', '3.0',
    'text', "\n", '3.0',
);

# A sink that records what the reader asks of a text area.
package RecordingSink {
    sub new { bless { items => [] }, shift }
    sub insert_text  { my ($s, $t, @tags) = @_; push @{ $s->{items} }, [text => $t, sort @tags] }
    sub insert_image { my ($s, $d) = @_; push @{ $s->{items} }, [image => $d] }
}

subtest 'writer and reader' => sub {
    my @runs;
    my $stored = write_tagged(\@dump,
        on_text => sub { push @runs, $_[0] },
        image_data => sub { my ($key, $value) = @_; "DATA($key:$value)" });
    is $stored, join('<tag>',
        qw(mark current 1.0 text H 1.0 tagon ital 1.1 text), 'ello ', qw(1.1 tagon bold 1.6 text wo 1.6
        tagoff ital 1.8 text r 1.8 tagoff bold 1.9 tagon sel 1.9 text),
        "ld &ndash; &lsquo;it&rsquo;\n", qw(1.9 tagoff sel 1.21 image), 'DATA(image:image1)', '2.0',
        'image', 'DATA(window:.text.button)'), 'stored form, tail trimmed';
    is scalar(@runs), 7, 'every text run reaches the index hook';
    my $sink = RecordingSink->new;
    post_encoded($stored, $sink);
    is_deeply $sink->{items}, [
        [text => 'H'], [text => 'ello ', 'ital'], [text => 'wo', 'bold', 'ital'], [text => 'r', 'bold'],
        [text => "ld – ‘it’\n"], [image => 'DATA(image:image1)'], [image => 'DATA(window:.text.button)'],
    ], 'overlapping styles, no sel, pictures in place';
    is_deeply [tagged_text_runs($stored)], ['H', 'ello ', 'wo', 'r', "ld – ‘it’\n"], 'text runs';
};

subtest 'plain and empty stored texts' => sub {
    my $sink = RecordingSink->new;
    post_encoded('', $sink);
    is_deeply $sink->{items}, [], 'empty stays empty';
    post_encoded("  caf&#xe9; &amp; &quot; \n", $sink);
    is_deeply $sink->{items}, [[text => "café & '"]], 'plain text decoded and trimmed, no tags';
    is_deeply [tagged_text_runs("a&amp;b")], ['a&b'], 'runs of a plain text';
};

subtest 'trim_tagged' => sub {
    my @cases = (
        ["text<tag>a<tag>1.0<tag>text<tag>\n<tag>1.1<tag>", 'text<tag>a'],
        ["text<tag>a<tag>1.0<tag>mark<tag>insert<tag>2.0<tag>text<tag>\n<tag>2.0<tag>mark<tag>anchor", 'text<tag>a'],
        ["text<tag>a<tag>1.0<tag>text<tag>  \n <tag>1.1<tag>text<tag>\n", 'text<tag>a'],
        ["text<tag>a b <tag>1.0<tag>tagoff<tag>bold<tag>1.4<tag>", 'text<tag>a b <tag>1.0<tag>tagoff<tag>bold'],
        ["plain text  \n", 'plain text'],
    );
    is trim_tagged($_->[0]), $_->[1], 'trims ' . ($_->[0] =~ s/\n/\\n/gr) for @cases;
};

subtest 'tagged_content: marks, selection and indexes are no content' => sub {
    my $T = '<tag>';
    my $saved = "mark${T}current${T}1.0${T}text${T}ab${T}";
    my @same = (
        "text${T}a${T}1.0${T}mark${T}insert${T}1.1${T}text${T}b${T}",
        "mark${T}current${T}1.0${T}tagon${T}sel${T}1.0${T}text${T}ab${T}2.0${T}tagoff${T}sel${T}1.2${T}",
    );
    my @other = (
        "text${T}abc${T}1.0${T}",
        "tagon${T}ital${T}1.0${T}text${T}ab${T}1.0${T}tagoff${T}ital${T}1.2${T}",
        "text${T}a${T}1.0${T}image${T}R0lGOD${T}1.1${T}text${T}b${T}1.2${T}",
    );
    is tagged_content($_), tagged_content($saved), "same: $_" for @same;
    isnt tagged_content($_), tagged_content($saved), "differs: $_" for @other;
    is tagged_content('plain old text'), 'plain old text', 'a plain stored text is its own content';
};

done_testing;
