# The dump notation: what the writer produces, what the reader accepts, and
# that the reader never runs anything.
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempdir);
use Noctilog::Dump qw(dump_assignment dump_pieces parse_dump);

my $tricky = {
    '20090514' => ["it's \\ a 'quote' \\' and \\\\", "two\nlines\r\nand\ttab", 5],
    '20090515' => ['', '', 0],
    "caf\x{e9}"       => { "\x{263a}\$x\@y\"q" => 1, '-7' => -12, 'big' => '12345678901', 'lead' => '007' },
    'list'            => [[], {}, ['nested', [1, 2]]],
};

subtest 'the writer uses the Data::Dumper layout and the reader gives back every value' => sub {
    my $text = dump_assignment('main::dreams_bydate', $tricky);
    like $text, qr/\A%main::dreams_bydate = \(\n {25}'/, 'first line and indentation';
    like $text, qr/\n {23}\);\n\z/, 'closing bracket in the column of the opening one';
    like $text, qr/"\\x\{263a\}\\\$x\\\@y\\"q" => 1/, 'wide characters double-quoted with escapes';
    unlike $text, qr/[^\x00-\xff]/, 'a byte string';
    my $back = parse_dump($text)->{'main::dreams_bydate'};
    is_deeply $back, $tricky, 'round trip';
    # The same text evaluated by Perl is the independent judge of the layout.
    our %dreams_bydate;
    (my $code = $text) =~ s/main::dreams_bydate/main::check_copy/;
    our %check_copy;
    eval "package main; $code; 1" or die $@;
    is_deeply \%check_copy, $back, 'reader agrees with perl on the written text';
};

subtest 'long texts are laid out as short ones are' => sub {
    my $long = "a'b\\c\x{263a}\$d\@e\"f\n" x 5000;
    for my $value ($long, $long =~ s/\x{263a}/x/gr, { $long => { k => [$long, 1] } }) {
        my $table = { key => [$value, 'short', 3], $long => 'as a key' };
        my @pieces = dump_pieces('main::t', $table);
        my $text = do { local $Noctilog::Dump::LONG = 1e9; dump_assignment('main::t', $table) };
        is join('', @pieces), $text, 'the same text';
        ok !(grep { ref } @pieces), 'in pieces of text';
        is_deeply parse_dump($text)->{'main::t'}, $table, 'read back';
    }
};

subtest 'the reader accepts the whole notation' => sub {
    my @ok = (
        [q{%main::a = ();}, {}],
        [qq{;;\r\n%main::a=('k'=>'v','n'=>-3);\r\n;\n}, { k => 'v', n => -3 }],
        [q{%a = ( 'k' => [ 1 , 'x' , { 'y' => [] } ] ) ;}, { k => [1, 'x', { y => [] }] }],
        [q{%a = ('it\'s' => 'back\\\\slash\q');}, { "it's" => 'back\\slash\\q' }],
        [q{%a = ("\x{e9}\x41\$\@\\\\\\"" => "a\tb");}, { "\x{e9}A\$\@\\\"" => "a\tb" }],
        [qq{%a = ('multi\nline' => 'x');}, { "multi\nline" => 'x' }],
        [q{%a = (5 => 1, 'w' => {'20090101' => 1, '20090102' => 1});},
         { 5 => 1, w => { 20090101 => 1, 20090102 => 1 } }],
        [q{%a = ('ones' => {'a' => 1, 'b' => '1'}, 'ints' => {'a' => 1, 'b' => 2}, 'mixed' => {'a' => 1, 'b' => 'x'}, 'e' => {});},
         { ones => { a => 1, b => 1 }, ints => { a => 1, b => 2 }, mixed => { a => 1, b => 'x' }, e => {} }],
        [q{%a = ('x' => undef, 'l' => [undef, '']);}, { x => undef, l => [undef, ''] }],
    );
    for my $case (@ok) {
        my ($text, $want) = @$case;
        my $got = eval { parse_dump($text) };
        my ($name) = $got ? keys %$got : ('');
        is_deeply $got && $got->{$name}, $want, "accepts: $text" or diag $@;
    }
};

subtest 'values read back are written back the same way' => sub {
    my $text = dump_assignment('main::x', {
        entry => ['text', '', 5], set => { 20090101 => 1, 20090102 => 1 },
        long => 12345678901, lead => '007', quoted_set => { 20090103 => '1' } });
    my $again = dump_assignment('main::x', parse_dump($text)->{'main::x'});
    like $again, qr/^ +5\n/m, 'an intensity stays bare';
    like $again, qr/'20090101' => 1,?\n/, 'set values stay bare';
    like $again, qr/'20090103' => 1\n/, 'a quoted set value is written bare again';
    like $again, qr/'long' => '12345678901'/, 'long numbers quoted';
    like $again, qr/'lead' => '007'/, 'leading zeros kept as text';
    # Maps whose values, run together, look like a set's are no set.
    for my $map ({ a => '11', b => '' }, { a => "1\x{0}1", b => '' }, { a => '1', b => undef }, { a => '', b => '11' }) {
        is_deeply parse_dump(dump_assignment('main::m', $map))->{'main::m'}, $map,
            'values ' . join(', ', map { defined ? "'$_'" : 'undef' } @$map{qw(a b)}) . ' read back';
    }
    my %big = map { $_ => 1 } 1 .. 100;
    is dump_assignment('main::m', { %big }), dump_assignment('main::m', \%big), 'one set, one text, whatever its order';
};

subtest 'sets whose keys look like the layout around them read back' => sub {
    my @keys = ('a}b', '}', "it's", 'x\\y', '', "' => 1,\n  '", "' => 1\n", ' => 1', "\n", '{', '20090101');
    for my $i (0 .. $#keys) {
        my $sets = { one => { $keys[$i] => 1 }, two => { $keys[$i] => 1, '20090102' => 1 },
                     all => { map { $_ => 1 } @keys[0 .. $i] } };
        my $text = dump_assignment('main::w', $sets);
        is_deeply parse_dump($text)->{'main::w'}, $sets, "key '$keys[$i]'";
    }
};

subtest 'anything else is invalid as a whole, and nothing runs' => sub {
    my $dir = tempdir(CLEANUP => 1);
    my $mark = "$dir/ran";
    my @bad = (
        qq{%a = ('x' => system("touch $mark"));},
        qq{%a = ('x' => `touch $mark`);},
        qq{%a = ('x' => do { open my \$f, '>', '$mark' });},
        qq{BEGIN { open my \$f, '>', '$mark' } %a = ();},
        qq{%a = ('x' => "\@{[ system('touch $mark') ]}");},
        qq{%a = ('x' => "\${\\ system('touch $mark')}");},
        q{%a = ('x' => 1,);},
        q{%a = ('x' => 1)},
        q{%a = ('x' => 1.5);},
        q{%a = ('x' => 010);},
        q{%a = ('x' => undefined);},
        q{%a = (undef => 1);},
        q{%a = ('x' => 'unterminated);},
        q{%a = ('x' => "bad \q escape");},
        q{$a = 1;},
        q{%a = ('x' => [1, 2);},
        q{%a = ('x' => 1); extra},
        qq{%a = ('w' => {\n  ' => 1\n });},
        qq{%a = ('w' => {\n  'a' => 1,\n  'b' => 1\n x});},
    );
    for my $text (@bad) {
        ok !eval { parse_dump($text); 1 }, "rejects: $text";
        like $@, qr/^invalid dump text at line \d+: /, 'with a clear message';
    }
    ok !-e $mark, 'no code ran';
};

subtest 'deeply nested and enormous input are refused' => sub {
    my $deep = "%a = ('x' => " . ('[' x 100_000) . (']' x 100_000) . ');';
    ok !eval { parse_dump($deep); 1 }, 'deep nesting';
    like $@, qr/nested too deeply/;
    local $Noctilog::Dump::MAX_LENGTH = 1000;
    ok !eval { parse_dump("%a = ('x' => '" . ('y' x 2000) . "');"); 1 }, 'over the size limit';
    like $@, qr/larger than 1000 bytes/;
};

done_testing;
