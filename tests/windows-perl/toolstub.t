#!/usr/bin/perl
# The compiler stub under wine, as Perl's build calls it: Windows paths in
# arguments and @file lists reach the Linux tool as Linux paths, output and
# exit codes come back, and the helper refuses tools outside its list and
# working directories outside the build tree.
use strict;
use warnings;
use Test::More;
use File::Path qw(make_path);
use File::Copy qw(copy);
use FindBin;

my $scratch = $ENV{KYX_TEST_SCRATCH} or plan skip_all => 'KYX_TEST_SCRATCH is not set';
my $source = "$FindBin::Bin/../../tools/windows-perl";
my $root = "$scratch/stub root";    # a space, as a build path may have
my $tools = "$root/tools";
make_path("$tools/spool", "$root/src/sub");
system('x86_64-w64-mingw32-gcc-win32', '-municode', '-O2', '-static', '-o', "$tools/toolstub.exe",
    "$source/toolstub.c") == 0 or BAIL_OUT('the stub does not build');
copy("$source/toolrun.pl", "$tools/toolrun.pl") or die "toolrun.pl: $!\n";
for my $name (qw(gcc x86_64-w64-mingw32-gcc ar sh)) {
    copy("$tools/toolstub.exe", "$tools/$name.exe") or die "$name.exe: $!\n";
}

sub windows_path { my ($p) = @_; $p =~ tr{/}{\\}; return "Z:$p" }

sub spew {
    my ($file, $text) = @_;
    open my $fh, '>:raw', $file or die "$file: $!\n";
    print {$fh} $text;
    close $fh or die "$file: $!\n";
}

# Runs a stub under wine in DIR; returns (stdout, stderr, exit code).
sub stub {
    my ($dir, $tool, @args) = @_;
    my $pid = fork // die "fork: $!\n";
    if (!$pid) {
        chdir $dir or die "$dir: $!\n";
        open STDOUT, '>', "$scratch/stub.out" or die;
        open STDERR, '>', "$scratch/stub.err" or die;
        exec 'wine', "$tools/$tool.exe", @args;
        die "wine: $!\n";
    }
    waitpid $pid, 0;
    my $code = $? >> 8;
    my @got = map { local $/; open my $fh, '<:raw', "$scratch/stub.$_" or die; scalar <$fh> } qw(out err);
    return (@got, $code);
}

spew("$root/src/sub/answer.h", "#define ANSWER 42\n");
spew("$root/src/main.c", qq{#include <stdio.h>\n#include "answer.h"\nint main(void) { printf("%d\\n", ANSWER); return 0; }\n});
spew("$root/src/broken.c", "int main(void) { return }\n");

subtest 'a compile and link with Windows paths' => sub {
    my ($out, $err, $code) = stub("$root/src", 'x86_64-w64-mingw32-gcc',
        '-I' . windows_path("$root/src"), '-I..\\src\\sub', '-o', '..\\src\\main.exe', windows_path("$root/src/main.c"));
    is $code, 0, 'exit code 0' or diag $err;
    ok -f "$root/src/main.exe", 'the program was written where the backslash path points';
    my $ran = `cd "$root/src" && wine main.exe`;
    like $ran, qr/^42\r?\n\z/, 'it runs';
};

subtest 'output and failure come back' => sub {
    my ($out, $err, $code) = stub("$root/src", 'gcc', '-dumpmachine');
    is $out, "x86_64-w64-mingw32\n", 'standard output';
    ($out, $err, $code) = stub("$root/src", 'gcc', '-c', 'broken.c', '-o', 'broken.o');
    isnt $code, 0, 'a failed compile fails';
    like $err, qr/broken\.c.*error/s, 'its message reaches standard error';
};

subtest 'an @file list with Windows paths' => sub {
    unlink "$root/src/main.o", "$root/src/libmain.a";
    stub("$root/src", 'gcc', '-c', '-Isub', '-o', 'main.o', 'main.c');
    spew("$root/src/list.rsp", 'rc "' . windows_path("$root/src/libmain.a") . '" ..\\src\\main.o' . "\n");
    my ($out, $err, $code) = stub("$root/src", 'ar', '@list.rsp');
    is $code, 0, 'ar took the list' or diag $err;
    ok -s "$root/src/libmain.a", 'the archive is where the list says';
};

subtest 'the helper runs only its tools, only inside the build tree' => sub {
    my ($out, $err, $code) = stub("$root/src", 'sh', '-c', 'touch /tmp/kyx-stub-was-here');
    is $code, 127, 'a tool outside the list is refused';
    like $err, qr/not a tool of this build: sh/, 'with a message';
    ok !-e '/tmp/kyx-stub-was-here', 'and did not run';
    ($out, $err, $code) = stub($scratch, 'gcc', '--version');
    is $code, 127, 'a working directory outside the build tree is refused';
    like $err, qr/outside the build tree/, 'with a message';
};

opendir my $dh, "$tools/spool" or die;
is_deeply [grep { !/^\.\.?\z/ } readdir $dh], [], 'the spool is left empty';

done_testing;
