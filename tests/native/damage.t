# A damaged packed file gets one line naming the file and what is damaged,
# and status 2: never a crash, a hang, or a damaged host or library cached.
use strict;
use warnings;
use Test::More;
use lib 'lib';
use NativeTest;
use PackedFile 'make_packed';

my $dir = scratch();
my $intact = "$dir/app";
my $at = make_packed(launcher => launcher(), host => host(), libperl => libperl_file(), to => $intact,
                     name => 'damage-test');
my $script = write_script("$dir/hello.pl", "print qq{hello\\n}; exit 3;\n");

sub slurp { open my $fh, '<:raw', $_[0] or die "$_[0]: $!"; local $/; return scalar <$fh> }
my $bytes = slurp($intact);

my $run_in = sub {
    my ($prog, $base) = @_;
    return run_prog(prog => $prog, args => [$script], env => { base_env(TMPDIR => $base) }, dir => $dir);
};
my $r = $run_in->($intact, scratch());
is $r->{status}, 3, 'the intact packed file runs' or diag $r->{err};

my %said = (
    missing => 'its trailer is missing or cut short',
    range   => 'its length field is out of range',
    aim     => 'its length field does not point at the archive region',
    block   => 'its cache-name block is damaged',
    image   => 'it is cut short inside the program image',
    host    => 'its carried interpreter host does not match its digest',
    libperl => 'its carried interpreter library does not match its digest',
);
my $mid = sub { my ($from, $size) = @_; $from + int($size / 2) };
my @cases = (
    # [what, cut at | [flip at, xor], expected]
    ['cut inside the carried host',      $mid->($at->{host}, $at->{host_size}),       'image'],
    ['cut inside the carried library',   $mid->($at->{libperl}, $at->{libperl_size}), 'image'],
    ['cut just before the image ends',   $at->{image_end} - 1,                        'image'],
    ['cut inside the FILE records',      $at->{records} + 2,                          'missing'],
    ['cut at the zip archive',           $at->{zip},                                  'missing'],
    ['cut inside the zip archive',       $at->{zip} + 30,                             'missing'],
    ['cut at the cache-name block',      $at->{block},                                'missing'],
    ['cut at the length field',          $at->{length},                               'missing'],
    ['cut inside the magic',             $at->{magic} + 4,                            'missing'],
    ['flip in the magic',                [$at->{magic} + 3, 0x01],                    'missing'],
    ['flip high in the length field',    [$at->{length}, 0x40],                       'range'],
    ['flip low in the length field',     [$at->{length} + 3, 0x01],                   'aim'],
    ['flip in the tag CACHE',            [$at->{block} + 42, 0x20],                   'block'],
    ['flip in the name padding',         [$at->{block} + 30, 0x41],                   'block'],
    ['flip inside the carried host',     [$mid->($at->{host}, $at->{host_size}), 0x08],       'host'],
    ['flip inside the carried library',  [$mid->($at->{libperl}, $at->{libperl_size}), 0x08], 'libperl'],
);
for my $case (@cases) {
    my ($what, $how, $expected) = @$case;
    my $damaged = "$dir/damaged";
    my $copy = $bytes;
    if (ref $how) {
        my ($pos, $xor) = @$how;
        substr($copy, $pos, 1) = chr(ord(substr $copy, $pos, 1) ^ $xor);
    } else {
        substr($copy, $how) = '';
    }
    open my $fh, '>:raw', $damaged or die $!;
    print {$fh} $copy;
    close $fh;
    chmod 0755, $damaged;

    my $base = scratch();
    $r = $run_in->($damaged, $base);
    is $r->{status}, 2, "$what: status 2";
    is $r->{err}, "$damaged: $damaged is damaged: $said{$expected}.\n", "$what: one line saying so";
    is $r->{out}, '', "$what: the program did not run";
    # A copy is cached only when it matches the build's own.
    my %original = (damaged => host(), libperl_name() => libperl_file());
    my @bad = grep { my ($name) = m{([^/]+)\z}; slurp($_) ne slurp($original{$name}) }
              grep { -e $_ } map { glob "$base/kyx-*/cache-*/$_" } keys %original;
    is_deeply \@bad, [], "$what: nothing damaged was cached";
    # The cache of the intact file, by the same name, is not poisoned.
    $r = $run_in->($intact, $base);
    is $r->{status}, 3, "$what: the intact file still runs in the same place" or diag $r->{err};
}

done_testing;
