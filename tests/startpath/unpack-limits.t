# The unpacker believes no size an archive declares: members that declare
# more than their data can hold, a directory count cut to 16 bits, and an
# honest archive bigger than the room left end in one line and status 2,
# under a memory limit, before anything is written; a program of more than
# 65,535 files (a zip64 end record) runs.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib", "$FindBin::Bin/../packed/lib";
use StartPath;
BEGIN { private_mounts() }
use Test::More;
use File::Find;
use PackedTest;

my $dir = scratch();
my $program = greeting_program($dir, 'greet');
my $bytes = slurp($program);
my $end = length($bytes) - 58 - 22;
die "no zip end record where expected\n" unless substr($bytes, $end, 4) eq "PK\005\006";
my ($count, $cd_size, $cd_at) = unpack 'x10 v V V', substr($bytes, $end, 22);

# Every member declares SIZE, in the directory and in its local header.
sub declaring {
    my ($size) = @_;
    my $copy = $bytes;
    for (my ($pos, $n) = ($cd_at, 0); $n < $count; $n++) {
        my ($local, $nlen, $xlen, $clen) = (unpack('V', substr($copy, $pos + 42, 4)), unpack('v v v', substr($copy, $pos + 28, 6)));
        substr($copy, $pos + 24, 4) = pack 'V', $size;
        substr($copy, $local + 22, 4) = pack 'V', $size;
        $pos += 46 + $nlen + $xlen + $clen;
    }
    return $copy;
}

my $limit = 'ulimit -v 400000; exec "$@"';    # KiB: far below what the sizes claim
my @cases = (
    ['members declaring 4 GiB each', declaring(0xF0000000), qr/damaged: .*its size does not match its data/],
    ['a member count cut short', do {
        my $copy = $bytes;
        substr($copy, $end + 8, 4) = pack 'v v', $count - 1, $count - 1;
        $copy;
    }, qr/damaged: .*more members than its end record counts/],
);
for my $case (@cases) {
    my ($label, $content, $why) = @$case;
    my $file = spew("$dir/crafted", $content, 0755);
    my $tmp = "$dir/tmp-" . ($label =~ tr/a-z//cdr);
    mkdir $tmp;
    my $r = run(['sh', '-c', $limit, 'sh', $file, 'there'], env => { TMPDIR => $tmp }, timeout => 60);
    is(join('; ', failure_problems($r, $file)), '', "$label: one line, status 2");
    like($r->{err}, $why, "$label: says why");
    is(join(' ', grep { m{/inc[^/]*\z} } glob("$tmp/kyx-*/cache-*/*")), '', "$label: nothing unpacked");
}

# An honest program with 256 MiB of zeros (a quarter of a MiB packed) on a
# filesystem of 64 MiB: refused before a byte is written.
{
    my $zeros = "$dir/zeros";
    open my $fh, '>', $zeros or die $!;
    print {$fh} "\0" x (1 << 20) for 1 .. 256;
    close $fh;
    my $big = pack_script(spew("$dir/big.pl", "print qq{big\\n};\n"), "$dir/big", '-a', "$zeros=zeros");
    unlink $zeros;
    my $small = mount_tmpfs("$dir/small", 'size=64m');
    my $r = run(['sh', '-c', $limit, 'sh', $big], env => { TMPDIR => $small }, timeout => 120);
    is(join('; ', failure_problems($r, undef)), '', 'more than the room left: one line, status 2');
    like($r->{err}, qr/No space left on device \(the program needs \d+ KiB there, \d+ KiB are free\)/,
         'more than the room left: says how much');
    my @written;
    find(sub { push @written, $File::Find::name if -f && /\A(?:zeros|inc)/ }, $small);
    is("@written", '', 'more than the room left: nothing of the tree written');
    my $roomy = "$dir/roomy";
    mkdir $roomy;
    $r = run(['sh', '-c', $limit, 'sh', $big], env => { TMPDIR => $roomy }, timeout => 120);
    is("$r->{status} $r->{out}$r->{err}", "0 big\n", 'with room, under the same memory limit: it runs');
}

# More than 65,535 files: the writer adds a zip64 end record, which the
# start reads.
{
    mkdir "$dir/many";
    for my $i (0 .. 65_599) {
        open my $fh, '>', "$dir/many/f$i" or die $!;
        print {$fh} $i;
        close $fh;
    }
    my $script = spew("$dir/many.pl", 'print KYX::read_file("many/f65599"), "\n";' . "\n");
    my $many = pack_script($script, "$dir/many-files", '-a', "$dir/many");
    system('rm', '-rf', "$dir/many");
    my $r = run([$many], env => { TMPDIR => $dir }, timeout => 300);
    is("$r->{status} $r->{out}$r->{err}", "0 65599\n", 'a program of 65,600 files runs');
}

done_testing;
