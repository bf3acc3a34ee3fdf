# Damaged or wrong input gives a clear message and a failure status, never a
# hang, and never a partly written file presented as a result.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use PackedTest;
use Config;
use KYX::Contract qw(LAUNCHER_NAMES LAUNCHER_PREFIXES LAUNCHER_SUFFIXES);

my $dir = scratch();
my $hello = spew("$dir/hello.pl", qq{print "hi\\n";\n});
mkdir "$dir/lib";
mkdir "$dir/lib/My";
spew("$dir/lib/My/Greeter.pm", "package My::Greeter;\n1;\n");
my $packed = pack_script($hello, "$dir/hello");
# A damaged packed file is told by the table of damage kinds in
# tests/startpath/damage.t, where the real launcher and host run it.

# Writing: sources that are not zip archives, outputs that cannot be written.
my $not_zip = spew("$dir/notes.txt", "just text\n" x 10);
my @writes = (
    ['source is not a zip', [$KYXL, '-q', "-O$dir/out1", $not_zip], "$dir/out1",
     qr/\ARead '\Q$not_zip\E' error: /],
    ['source is a packed executable', [$KYXL, '-q', "-O$dir/out2", $packed], "$dir/out2",
     qr/\A\Q$packed\E is not a KYX file\n/],
    ['source is missing', [$KYXL, '-q', "-O$dir/out3", "$dir/nothing.zip"], "$dir/out3",
     qr/\ACannot find '\Q$dir\E\/nothing\.zip': No such file or directory\n/],
    ['output directory cannot be created', [$KYXC, '-q', '-o', "$dir/notes.txt/out4", $hello], "$dir/notes.txt/out4",
     qr/notes\.txt/],
    ['output in an unwritable place', [$KYXC, '-q', '-o', '/proc/kyx-out5', $hello], '/proc/kyx-out5',
     qr{Cannot write '/proc/kyx-out5'}],
    ['packer: script does not compile', [$KYXC, '-q', '-o', "$dir/out6", spew("$dir/broken.pl", "sub {\n")], "$dir/out6",
     qr/broken\.pl does not compile/],
    ['packer: a module beside the script, no -I', [$KYXC, '-q', '-o', "$dir/out8", spew("$dir/greet.pl", "use My::Greeter;\n")],
     "$dir/out8", qr/\Akyxc: \S+greet\.pl needs My::Greeter, which is in \Q$dir\E\/lib: pack with -I \Q$dir\E\/lib\n\z/],
    ['packer: a module nowhere', [$KYXC, '-q', '-o', "$dir/out9", spew("$dir/nowhere.pl", "use No::Where;\n")],
     "$dir/out9", qr/\Akyxc: \S+nowhere\.pl does not compile:\nCan't locate No\/Where\.pm in \@INC \(you may need to install the No::Where module\) \(\@INC contains: (?!\Q$ROOT\E)/],
);
# A shared library goes beside the host, among the launcher's own files:
# the packer refuses every name of the table's lists, the host's (the
# output's name) and the interpreter library's.
my $library = spew("$dir/libdemo.so.1", "not really a library\n");
my @owned = ('out7', $Config{libperl}, split(' ', LAUNCHER_NAMES), map({ "${_}1.tmp" } split ' ', LAUNCHER_PREFIXES),
             map({ "out7$_" } split ' ', LAUNCHER_SUFFIXES));
for my $name (@owned) {
    push @writes, ["packer: a shared library named $name", [$KYXC, '-q', '-o', "$dir/out7", '-a', "$library=shlib/$name", $hello],
                   "$dir/out7", qr{\Akyxc: shlib/\Q$name\E would take the place of the launcher's own file \Q$name\E: give it another name\n\z}];
}
for my $case (@writes) {
    my ($label, $cmd, $out, $message) = @$case;
    my $r = run($cmd, env => { TMPDIR => $dir }, timeout => 120);
    ok(!$r->{timed_out}, "$label: ends");
    isnt($r->{status}, 0, "$label: failure status");
    like($r->{err}, $message, "$label: clear message");
    ok(!-e $out, "$label: no output file");
    my @partial = glob("$dir/out*.partial.* $dir/out*.tmp");
    is_deeply(\@partial, [], "$label: no partial file left");
}

done_testing;
