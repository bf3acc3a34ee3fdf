# The option mode of plain loaders and packed programs.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use PackedTest;
use Archive::Zip qw(:ERROR_CODES);

my $dir = scratch();
my %env = (TMPDIR => $dir);

mkdir "$dir/inc";
spew("$dir/inc/Greeter.pm", <<'EOS');
package Greeter;
sub import { shift; print "greeter(@_)\n" }
1;
EOS

# Two library archives holding a module of the same name.
for my $name (qw(x y)) {
    my $zip = Archive::Zip->new;
    $zip->addString("package Which; sub name { '$name' } 1;\n", 'lib/Which.pm');
    $zip->writeToFileNamed("$dir/$name.kyx") == AZ_OK or die;
}

my $show = spew("$dir/show.pl", <<'EOS');
my @dirs = grep { !ref } @INC;
print "0=$0 argv=", join(',', @ARGV), " inc=$dirs[0],$dirs[1]\n";
if (eval { require Which; 1 }) { print "which=", Which::name(), " kyx_inc=@KYX::KYX_INC\n" }
EOS

subtest 'plain loader' => sub {
    my $r = run([$KYXL, "-I$dir/a", "-I$dir/b", $show, 'p', 'q'], env => \%env);
    is($r->{status}, 0, 'runs a script') or diag $r->{err};
    is($r->{out}, "0=$show argv=p,q inc=$dir/a,$dir/b\n", '$0 is the script, -I directories first, in order');

    $r = run([$KYXL, $show], env => \%env);
    like($r->{out}, qr/\A0=\Q$show\E argv= /, 'a script alone gets an empty @ARGV');

    $r = run([$KYXL, "-A$dir/x.kyx", "-A$dir/y.kyx", $show], env => \%env);
    like($r->{out}, qr/^which=y kyx_inc=\Q$dir\E\/y\.kyx \Q$dir\E\/x\.kyx$/m, 'the last -A archive is searched first');

    $r = run([$KYXL, "-I$dir/inc", '-MGreeter qw(a b)', '-MNo::Such::Module', $show], env => \%env);
    is($r->{status}, 0, 'a failing -M is ignored') or diag $r->{err};
    like($r->{out}, qr/\Agreeter\(a b\)\n/, '-M loads the module with its import list at once');

    $r = run([$KYXL], env => \%env);
    isnt($r->{status}, 0, 'no arguments: failure status');
    is($r->{err}, "Usage: $KYXL [ -Alib.kyx ] [ -Idir ] [ -Mmodule ] [ src.kyx ] [ program.pl ]\n"
                . "       $KYXL [ -B|-b ] [-Ooutfile] src.kyx\n", 'no arguments: the usage text');

    for my $help ('--help', '-h') {
        $r = run([$KYXL, $help], env => \%env);
        like("$r->{status} $r->{out}", qr/\A0 Usage: \Q$KYXL\E \[ -Alib\.kyx \].*kyxc packs a script/s, "$help: the usage text");
    }

    $r = run([$KYXL, "$dir/missing.pl"], env => \%env);
    is($r->{err}, qq{kyx.pl: Can't open perl script "$dir/missing.pl": No such file or directory\n},
       'a missing script is named');
};

subtest 'writing with -O' => sub {
    my $loud = run([$KYXL, '-B', "-O$dir/loader1"], env => \%env);
    is($loud->{status}, 0, '-B without a source archive') or diag $loud->{err};
    like($loud->{out}, qr/^Packing "[^"]+"\.\.\.\nWritten as "KYX\.pm"$/m, 'progress lists what is packed');

    my $logged = run([$KYXL, "-L$dir/write.log", '-B', "-O$dir/loader3"], env => \%env);
    is($logged->{out}, '', '-L sends the progress messages to the log');
    like(slurp("$dir/write.log"), qr/^Written as "KYX\.pm"$/m, 'and the log has them');
    my $nolog = run([$KYXL, "-L$dir", '-B', "-O$dir/loader4"], env => \%env);
    like($nolog->{err}, qr/Cannot open log/, 'a log that cannot be opened stops the writer');
    ok(!-e "$dir/loader4", 'before it writes anything');

    my $quiet = run([$KYXL, '-B', "-O$dir/loader2", '-q'], env => \%env);
    is($quiet->{out}, '', '-q after -O still silences the writer');

    my $t = read_tail("$dir/loader2");
    my ($records, $end) = parse_records($t);
    is($end, $t->{size} - 58, 'a plain loader: records, then the trailer, no archive');
    is_deeply([sort map { $_->{path} } @$records], [sort map { $_->{path} } @{ (parse_records(read_tail($KYXL)))[0] }],
              'it carries the same modules as the loader that wrote it');
    my $r = run(["$dir/loader2", $show, 'z'], env => \%env);
    like($r->{out}, qr/\A0=\Q$show\E argv=z /, 'and it runs scripts like its writer');
};

subtest 'packed program' => sub {
    my $echo = spew("$dir/echo.pl", 'print join(",", @ARGV), "\n";');
    my $packed = pack_script($echo, "$dir/echo");
    my $r = run([$packed, "-I$dir/inc", '-q'], env => \%env);
    is($r->{out}, "-I$dir/inc,-q\n", 'options belong to the program unless --kyx-options comes first');

    $r = run([$packed, '--kyx-options', "-I$dir/inc", '-MGreeter qw(1)', 'after', '-x'], env => \%env);
    is($r->{status}, 0, '--kyx-options') or diag $r->{err};
    is($r->{out}, "greeter(1)\nafter,-x\n", '--kyx-options is removed, its options honoured, the rest passed on');

    $r = run([$packed, '--kyx-options', '--reuse', 'other.pl'], env => \%env);
    is($r->{status}, 1, '--reuse on a program built without reuse support fails');
    like($r->{err}, qr/\A\S+: --reuse runs other scripts, which a program packed by kyxc does not do: it runs only its own\.\n\z/, 'and says why');

    $r = run([$packed, 'plain'], env => { %env, KYX_APP_REUSE => 'x' });
    is($r->{out}, "plain\n", 'KYX_APP_REUSE from the environment is ignored');
};

done_testing;
