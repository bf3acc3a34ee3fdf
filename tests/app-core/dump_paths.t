# The dump reader has a quick path for the writer's own layout and a
# general one for any other; both must read every text to the very same
# tables (numbers as numbers, text as text) or refuse it with the same
# message. Texts come from our writer and from Data::Dumper in its three
# layouts, over generated trees; a map of sets may also be read lazily
# (Noctilog::Dump::SetMap). NOCTILOG_SEED=N repeats a run.
use strict;
use warnings;
use Test::More;
use Data::Dumper ();
use B ();
use Noctilog::Dump qw(dump_assignment parse_dump);

my $seed = $ENV{NOCTILOG_SEED} // int rand 1e9;
srand $seed;
diag "seed $seed";

my @PIECES = ("\\", "\\'", "'", '"', '$x', '@y', "\n", "\r\n", "\t", "\0", ' => 1,', "\n  '", '}', '{',
              ']', '007', '-0', '12345678901', '1', '-5', 'undef', "\x{e9}", "\x{263a}", "\x{1F600}", "\xff");

sub random_string {
    my $s = '';
    $s .= rand() < 0.5 ? $PIECES[rand @PIECES] : chr(32 + int rand 95) for 1 .. int rand 8;
    return $s;
}

sub random_scalar {
    my $r = rand;
    return undef if $r < 0.05;
    return 1 if $r < 0.35;
    return int(rand 2e6) - 1e6 if $r < 0.5;
    return random_string();
}

sub random_date { sprintf '%04d%02d%02d', 1990 + int rand 40, 1 + int rand 12, 1 + int rand 28 }

# A diary-like tree: entries as lists, index words as sets of dates (some
# with other values), and now and then something nested deeper.
sub random_tree {
    my ($depth) = @_;
    my %map;
    for (1 .. int rand 5) {
        my $r = rand;
        my $key = rand() < 0.5 ? random_date() : random_string();
        $map{$key} = $r < 0.3 ? { map { random_date() => (rand() < 0.95 ? 1 : random_scalar()) } 0 .. rand 12 }
                   : $r < 0.5 ? [random_string(), random_string(), random_scalar()]
                   : $r < 0.6 && $depth < 4 ? random_tree($depth + 1)
                   : $r < 0.7 && $depth < 4 ? [random_scalar(), random_tree($depth + 1)]
                   : random_scalar();
    }
    return \%map;
}

sub dumper_text {
    my ($tree, $indent) = @_;
    local $Data::Dumper::Indent = $indent;
    local $Data::Dumper::Sortkeys = rand() < 0.5;
    return Data::Dumper->Dump([$tree], ['*main::tree']);
}

# The tables, or the message, a path gives; numbers and text told apart.
sub outcome {
    my ($text, @opt) = @_;
    my $tables = eval { parse_dump($text, @opt) };
    return 'dies: ' . $@ unless $tables;
    local ($Data::Dumper::Indent, $Data::Dumper::Sortkeys) = (0, 1);
    return Data::Dumper::Dumper(_plain($tables));
}

# Every scalar as "n:" and its value for a number, "s:" and its code
# points for text, so that the comparison tells apart what the tables do.
sub _plain {
    my ($v) = @_;
    return { map { (_codes($_) => _plain($v->{$_})) } keys %$v } if ref $v eq 'HASH';
    return [map { _plain($_) } @$v] if ref $v eq 'ARRAY';
    return $v unless defined $v;
    return 'n:' . $v unless B::svref_2object(\$v)->FLAGS & B::SVp_POK;
    return 's:' . _codes($v);
}

sub _codes { join ',', map { ord } split //, $_[0] }

subtest 'both paths read generated texts in every layout the same' => sub {
    my %differs;
    for my $i (1 .. 1500) {
        my $tree = random_tree(1);
        my %texts = (writer => dump_assignment('main::tree', $tree),
                     map { ("Data::Dumper, indent $_" => dumper_text($tree, $_)) } 0, 1, 2);
        for my $layout (sort keys %texts) {
            my $text = $texts{$layout};
            my ($quick, $general) = (outcome($text), outcome($text, general => 1));
            # Sets left in the text until touched read the same too.
            next if $quick eq $general && outcome($text, lazy_sets => 1) eq $general;
            diag "$layout, tree $i: the paths differ\n$text" unless $differs{$layout}++;
        }
        # What the writer writes is read back as it was.
        my $back = eval { parse_dump($texts{writer})->{'main::tree'} };
        $differs{'writer, read back'}++ unless $back && Test::More::eq_hash($back, $tree);
    }
    is_deeply \%differs, {}, '1500 trees, four layouts each';
};

subtest 'the quick path takes the writer layout; others fall back' => sub {
    my $written = dump_assignment('main::w', { w => { 20090101 => 1, 20090102 => 1 }, e => ['a', "b\\'", 5] });
    ok(Noctilog::Dump::Reader->new(\$written)->as_written, 'the writer layout is read by the quick path');
    my $bare_key = q{%a = (5 => 1, 'w' => {'20090101' => 1});};
    ok !defined(Noctilog::Dump::Reader->new(\$bare_key)->as_written), 'a bare key is left to the general path';
    is_deeply parse_dump($bare_key)->{a}, { 5 => 1, w => { 20090101 => 1 } }, 'which reads it';
    for my $text ($bare_key, q{%a = ('k' => 1) ; ; %b = ();}, qq{%a = (\n  'w' => {\n    '1' => '1',\n    '2' => '2'\n  }\n);},
                  q{%a = ('x' => 1,);}, qq{%a = ('w' => {\n  ' => 1\n });}, q{%a = ('x' => "bad \q escape");}) {
        is outcome($text), outcome($text, general => 1), "same outcome: $text";
    }
};

done_testing;
