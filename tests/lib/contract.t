# The packed-file contract: the Perl module is the table's current output,
# and the Perl trailer reader tells each kind of damage as the launcher does
# (native/tests/trailer_test.cpp), on files built from the same table.
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempdir);
use KYX::Contract qw(:all);
use KYX::SetupTemp ();

my $dir = tempdir(CLEANUP => 1);
my $gen = 'native/contract/gen-contract';
is system($^X, $gen, '--perl', 'native/contract/contract.txt', "$dir/Contract.pm"), 0, 'the table generates';
my $slurp = sub { open my $fh, '<:raw', $_[0] or die "$_[0]: $!"; local $/; <$fh> };
ok $slurp->("$dir/Contract.pm") eq $slurp->('lib/KYX/Contract.pm'),
    "lib/KYX/Contract.pm is the table's output (make lib/KYX/Contract.pm)";

is TRAILER_SIZE, CACHE_BLOCK_SIZE + AFTER_REGION_SIZE, 'the trailer is the cache-name block, length and magic';
is length(close_region(cache_block('n'))), TRAILER_SIZE, 'an empty region is a bare trailer';
is MAGIC_OFFSET + length MAGIC, TRAILER_SIZE, 'the magic ends the file';

my $record = FILE_TAG . pack('N', 13) . '00000000/a.pm' . pack('N', 1) . 'x';
my $image = 'I' x 100;
my $packed = sub { my ($region, $name, $length) = @_; $image . close_region($region . cache_block($name), $length) };
my $good = $packed->($record, 'name');
my $at = length($good) - TRAILER_SIZE;
my $edit = sub { my ($offset, $bytes) = @_; my $c = $good; substr($c, $at + $offset, length $bytes) = $bytes; $c };
my $block = CACHE_BLOCK_SIZE;

my @cases = (
    # what, bytes, cache name or damage
    ['intact',                   $good,                                          'name'],
    ['only a trailer',           $packed->('', 'n'),                             'n'],
    ['zip first',                $packed->(ZIP_LOCAL_TAG . 'rest', 'n'),         'n'],
    ['longest name',             $packed->('', 'x' x CACHE_NAME_MAX),            'x' x CACHE_NAME_MAX],
    ['a name with a separator',  $packed->('', 'a/b'),                           undef],
    ['no trailer',               $image,                                         undef],
    ['length beyond the file',   $packed->($record, 'n', 100000),                qr/its length field is out of range/],
    ['length too small',         $packed->($record, 'n', $block - 1),            qr/its length field is out of range/],
    ['length off by one',        $packed->($record, 'n', length($record) + $block - 1),
                                 qr/its length field does not point at the archive region/],
    ['tag flipped',              $edit->(CACHE_TAG_OFFSET + 2, 'B'),              qr/its cache-name block is damaged/],
    ['padding flipped',          $edit->(CACHE_NAME_MAX - 10, 'z'),               qr/its cache-name block is damaged/],
    ['name without its NUL',     $edit->(0, 'n' x CACHE_NAME_FIELD),             qr/its cache-name block is damaged/],
    ['control byte in the name', $packed->($record, "a\nb"),                     qr/its cache-name block is damaged/],
    ['shorter than a trailer',   MAGIC,                                          qr/its trailer is cut short/],
);
for my $case (@cases) {
    my ($what, $bytes, $want) = @$case;
    open my $fh, '>:raw', "$dir/f" or die $!;
    print {$fh} $bytes;
    close $fh or die $!;
    my $name = eval { KYX::SetupTemp::_cache_name_of("$dir/f") };
    if (ref $want) {
        like $@, qr/\A\Q$dir\E\/f is damaged: $want\n\z/, "$what: damage told";
    } else {
        is $@, '', "$what: no damage";
        is $name, $want, "$what: cache name";
    }
}

# The bootstrap carries modules as text, compiled when first needed, without
# the two pragmas it cannot load yet; one that would load another module
# while compiled is refused when the bootstrap is made.
my $spew = sub { open my $fh, '>:raw', $_[0] or die "$_[0]: $!"; print {$fh} $_[1]; close $fh or die $!; $_[0] };
my $script = $spew->("$dir/script.pl", "#!/usr/bin/perl\nprint KYX::Carried::answer(), \"\\n\" if \$__kyx_pl::carried{'KYX/Carried.pm'} && eval \$__kyx_pl::carried{'KYX/Carried.pm'};\n");
for my $case (['carried', "package KYX::Carried;\nuse strict;\nuse warnings;\nsub answer { 42 }\n1;\n", 1],
              ['loading another', "package KYX::Carried;\nuse strict;\nuse File::Spec ();\n1;\n", 0]) {
    my ($what, $code, $made) = @$case;
    my $module = $spew->("$dir/Carried.pm", $code);
    unlink "$dir/bootstrap.pl";
    my $status = system $^X, $gen, '--bootstrap', 'native/contract/contract.txt', "$dir/bootstrap.pl", $script, $module;
    is !$status, !!$made, "a module $what: the bootstrap " . ($made ? 'is made' : 'is refused');
    next unless $made;
    my $bootstrap = $slurp->("$dir/bootstrap.pl");
    unlike $bootstrap, qr/^use (?:strict|warnings);/m, 'the pragmas are not carried';
    is `$^X $dir/bootstrap.pl`, "42\n", 'the carried text compiles to the module';
}

done_testing;
