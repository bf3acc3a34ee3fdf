# Packed programs run with the system's Perl hidden (no perl library
# directories, no /etc/perl, no libperl, no perl binary).
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use PackedTest;
use File::Find;
use Time::HiRes ();

my $dir = scratch();

sub files_under {
    my ($top) = @_;
    my %files;
    return \%files unless -d $top;
    # Inode, size and times to the nanosecond: a file written, replaced or
    # touched since shows at once, with no wait for the clock's next second.
    find({ no_chdir => 1, wanted => sub { $files{$_} = join '/', (Time::HiRes::lstat($_))[1, 7, 9, 10] } }, $top);
    return \%files;
}

sub hidden { my ($cmd, %opt) = @_; return run([$NO_PERL, @$cmd], %opt) }

my $check = hidden(['/bin/sh', '-c', 'find /usr/share/perl /usr/lib/x86_64-linux-gnu/perl5 /usr/lib/x86_64-linux-gnu/perl-base -mindepth 1 | wc -l; for f in /usr/bin/perl /usr/lib/x86_64-linux-gnu/libperl.so.5.36; do test -s $f && echo $f; done; true']);
is($check->{out}, "0\n", 'the helper really hides the system Perl') or diag $check->{err};

subtest 'hello: arguments, exit statuses, errors' => sub {
    my $hello = spew("$dir/hello.pl", <<'EOS');
print join('|', $0 =~ m{([^/]+)\z}, @ARGV), "\n";
exit($ARGV[0] // 0) if !@ARGV || $ARGV[0] =~ /\A\d+\z/;
die "no good: $ARGV[0]\n" if $ARGV[0] eq 'die';
warn "careful\n";
EOS
    my $packed = pack_script($hello, "$dir/hello");
    my @cases = (
        [[], 0, "hello\n", ''],
        [['0'], 0, "hello|0\n", ''],
        [['5', 'x y', ''], 5, "hello|5|x y|\n", ''],
        [['die'], 255, "hello|die\n", "no good: die\n"],
        [['words', "two\nlines"], 0, "hello|words|two\nlines\n", "careful\n"],
    );
    for my $case (@cases) {
        my ($args, $status, $out, $err) = @$case;
        my $r = hidden([$packed, @$args], env => { TMPDIR => $dir });
        my $label = "arguments (@$args)";
        is($r->{status}, $status, "$label: status");
        is($r->{out}, $out, "$label: output");
        is($r->{err}, $err, "$label: standard error");
    }
};

subtest 'native extensions and modules loaded at run time' => sub {
    my $lib = "$dir/lib";
    mkdir $lib;
    spew("$lib/Faulty.pm", "package Faulty;\n\n=head1 NAME\n\nFaulty\n\n=cut\n\nsub boom {\n    die 'exploded';\n}\n1;\n");
    my $script = spew("$dir/native.pl", <<'EOS');
use strict; use warnings;
use List::Util qw(sum); use POSIX qw(floor); use Digest::MD5 qw(md5_hex);
use Compress::Zlib; use Crypt::CBC; use Date::Manip; use Storable qw(freeze thaw);
use Faulty;
my $c = Crypt::CBC->new(-key => 'secretkey', -cipher => 'Blowfish', -pbkdf => 'opensslv1', -nodeprecate => 1);
print "sum=", sum(1 .. 4), " floor=", floor(2.7), " md5=", md5_hex('x'), "\n";
print "zlib=", uncompress(compress('a' x 100)) eq 'a' x 100 ? 'ok' : 'bad', "\n";
print "cbc=", $c->decrypt($c->encrypt('dream')), "\n";
print "date=", UnixDate(ParseDate('2024-03-05'), '%Y/%m/%d %A'), "\n";
print "storable=", thaw(freeze([42]))->[0], "\n";
eval { Faulty::boom() }; print "error=$@";
EOS
    my $packed = pack_script($script, "$dir/native", '-I', $lib, '-M', 'Crypt::Blowfish');
    my $want = <<'EOS';
sum=10 floor=2 md5=9dd4e461268c8034f5c8564e155c67a6
zlib=ok
cbc=dream
date=2024/03/05 Tuesday
storable=42
error=exploded at INC/Faulty.pm line 10.
EOS
    my $r = hidden([$packed], env => { TMPDIR => $dir, TZ => 'UTC' });
    is($r->{status}, 0, 'runs') or diag $r->{err};
    # Errors name the module's real file, on its original line.
    (my $out = $r->{out}) =~ s{ at /\S+/inc/lib/Faulty\.pm }{ at INC/Faulty.pm };
    is($out, $want, 'every extension works; errors keep their original line numbers');
};

subtest 'cache mode: the second start writes nothing' => sub {
    my $script = spew("$dir/cached.pl", 'use POSIX (); print "$ENV{KYX_TEMP}\n";');
    my $packed = pack_script($script, "$dir/cached");
    my $tmp = "$dir/cache-tmp";
    mkdir $tmp;
    my $first = hidden([$packed], env => { TMPDIR => $tmp });
    is($first->{status}, 0, 'first start') or diag $first->{err};
    chomp(my $private = $first->{out});
    ok(-d "$private/inc/lib", 'the archive was unpacked into "inc"');
    my $before = files_under($private);
    my $second = hidden([$packed], env => { TMPDIR => $tmp });
    is($second->{out}, $first->{out}, 'same private directory');
    is_deeply(files_under($private), $before, 'no file written, removed or touched');
};

subtest 'shared libraries under shlib/ are extracted by name, once' => sub {
    spew("$dir/libdemo.so.1", "not really a library\n");
    my $script = spew("$dir/shlib.pl", 'print -s "$ENV{KYX_TEMP}/libdemo.so.1", "\n";');
    my $packed = pack_script($script, "$dir/shlib", '-a', "$dir/libdemo.so.1=shlib/libdemo.so.1");
    my $tmp = "$dir/shlib-tmp";
    mkdir $tmp;
    my $first = hidden([$packed], env => { TMPDIR => $tmp, KYX_GLOBAL_DEBUG => 1 });
    like($first->{out}, qr{^Extracting "shlib/libdemo\.so\.1" to "[^"]+/libdemo\.so\.1"$}m, 'first start extracts it');
    like($first->{out}, qr/^21$/m, 'into the private directory under its own name');
    my ($copy) = $first->{out} =~ m{^Extracting "shlib/libdemo\.so\.1" to "([^"]+)"$}m;
    my @before = Time::HiRes::stat($copy);
    my $second = hidden([$packed], env => { TMPDIR => $tmp, KYX_GLOBAL_DEBUG => 1 });
    like($second->{out}, qr/^21$/m, 'a second start finds it');
    my @after = Time::HiRes::stat($copy);
    is("@after[1, 9, 10]", "@before[1, 9, 10]", 'a second start leaves it as it is');
};

subtest 'C libraries that native extensions link come along' => sub {
    my $script = spew("$dir/png.pl", "use Tk; use Tk::PNG; print \"png\\n\";\n");
    my $list = run([$KYXC, '--list', $script], timeout => 300);
    like($list->{out}, qr{^shlib/[^/\s]+/libpng16\.so\.16 +\d+  linked by auto/Tk/PNG/PNG\.so$}m, '--list shows the library and why');
    unlike($list->{out}, qr{^shlib/\S+/lib(?:c|m|X11|fontconfig|freetype)\.so}m, 'not the C library nor the display stack');
    my $packed = pack_script($script, "$dir/png");
    # The machine's copies hidden too (an empty file over each).
    my $r = hidden(['/bin/sh', '-c', 'for f in /usr/lib/x86_64-linux-gnu/libpng16.so.16*; do mount --bind /dev/null "$f"; done; exec "$0"',
                    $packed], env => { TMPDIR => $dir });
    is_deeply([$r->{status}, $r->{out}], [0, "png\n"], 'runs where libpng is not installed') or diag $r->{err};
};

subtest 'clean mode leaves nothing behind' => sub {
    my $script = spew("$dir/cleanly.pl", 'use POSIX (); print -d $ENV{KYX_TEMP} ? "dir\n" : "none\n"; exit 4;');
    my $tmp = "$dir/clean-tmp";
    mkdir $tmp;
    for my $way (['--clean', {}], [undef, { KYX_GLOBAL_CLEAN => 1 }]) {
        my ($flag, $env) = @$way;
        my $packed = pack_script($script, "$dir/cleanly", defined $flag ? $flag : ());
        my $r = hidden([$packed], env => { TMPDIR => $tmp, %$env });
        my $label = defined $flag ? 'built with --clean' : 'KYX_GLOBAL_CLEAN=1';
        is($r->{status}, 4, "$label: status");
        is($r->{out}, "dir\n", "$label: ran in its private directory");
        my @left = grep { !m{/kyx-\w+\z} && $_ ne $tmp } keys %{ files_under($tmp) };
        is_deeply(\@left, [], "$label: nothing left but the top directory");
    }
};

done_testing;
