# What kyxc puts into a program's archive, and its command line.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use PackedTest;
use Archive::Zip qw(:ERROR_CODES);

my $dir = scratch();
mkdir "$dir/lib";
mkdir "$dir/lib/My";
mkdir "$dir/lib/My/Later";
my $doc = "package My::Doc;\n\n=head1 NAME\n\nMy::Doc\n\n=cut\n\nsub line { __LINE__ }\nsub file { -f __FILE__ && __FILE__ =~ m{/My/Doc\\.pm\\z} ? 'real' : __FILE__ }\n1;\n";
spew("$dir/lib/My/Doc.pm", $doc);
spew("$dir/lib/My/Later.pm", "package My::Later;\nsub hi { 'later' }\n1;\n");
spew("$dir/lib/My/Later/Deep.pm", "package My::Later::Deep;\n1;\n");
mkdir "$dir/data";
spew("$dir/data/a.txt", "A\n");
spew("$dir/notes.txt", "notes\n");
my $script = spew("$dir/app.pl", <<'EOS');
use My::Doc;
print My::Doc::line(), ' ', My::Doc::file(), "\n";
my $m = 'My::Later'; eval "require $m; 1" or die $@;
print My::Later::hi(), "\n";
print KYX::read_file('extra/notes.txt'), KYX::read_file('data/a.txt');
EOS

my $r = run([$KYXC, '-I', "$dir/lib", '-M', 'My::Later', '-a', "$dir/notes.txt=extra/notes.txt",
             '-a', "$dir/data=data", $script], cwd => $dir, timeout => 300);
is($r->{status}, 0, 'kyxc packs') or diag $r->{err};
like($r->{out}, qr{^Packed \d+ modules, \d+ native libraries and 2 other files into \S*app \([\d,]+ bytes; the files carried: [\d,]+ bytes\)\.$}m,
     'it ends with a one-line summary');
my $list = run([$KYXC, '--list', '-I', "$dir/lib", '-M', 'My::Later', $script], cwd => $dir, timeout => 300);
like($list->{out}, qr{^lib/My/Later/Deep\.pm +\d+  -M My::Later$}m, '--list names each file, namespace trees included');
ok(-x "$dir/app", 'the default output is the script name without ".pl"');

my $run = run(["$dir/app"], env => { TMPDIR => $dir });
is($run->{out}, "9 real\nlater\nnotes\nA\n",
   'the packed program runs: line numbers kept, __FILE__ a real file, -M modules and -a files there')
    or diag $run->{err};

my $zip = Archive::Zip->new;
is($zip->read("$dir/app"), AZ_OK, 'the archive reads');
my @names = $zip->memberNames;
is_deeply([@names[0 .. 3]], ['lib/', 'script/', 'MANIFEST', 'META.yml'], 'directories, MANIFEST and META.yml first');
my @lib = grep { m{\Alib/.} } @names;
is_deeply(\@lib, [sort @lib], 'library members in ascending order');
is_deeply([grep { m{\Ascript/} } @names], ['script/', 'script/app.pl', 'script/main.pl'], 'script, then the runner');
ok((grep { $_ eq 'lib/My/Later/Deep.pm' } @names), 'the -M tree is packed');

is($zip->contents('lib/My/Doc.pm'), $doc =~ s/^=head1.*?^=cut\n/#line 8\n/msr,
   'modules are stripped of their documentation, nothing else');
is($zip->contents('script/app.pl'), slurp($script), 'the script is stored unchanged');

my ($manifest, $last) = ($zip->contents('MANIFEST'), undef);
my @lines = split /\n/, $manifest;
like($lines[0], qr/\A    <!-- .*jar:.* -->\z/, 'MANIFEST starts with the jar: comment');
like($lines[-1], qr/\A    #<html>/, 'and ends with the HTML viewer line');
is_deeply([@lines[1 .. $#lines - 1]], [grep { !m{/\z} } @names], 'and lists every file member in order');
unlike($manifest, qr/\n\z/, 'no newline after the last line');

my $meta = $zip->contents('META.yml');
like($meta, qr/^dist_name: app$/m, 'META.yml names the executable');
like($meta, qr/^distribution_type: kyx$/m, 'distribution type kyx');
like($meta, qr/^kyx:\n  clean: 0\n  signature: ''\n  verbatim: 0\n  version: 1\.002\n\z/m, 'and its kyx: section');

for my $member ($zip->members) {
    my $mode = $member->unixFileAttributes;
    if ($member->isDirectory) {
        is($mode & 0170000, 040000, $member->fileName . ': a Unix directory');
    } elsif ($member->fileName =~ /\A(?:MANIFEST|META\.yml|script\/main\.pl)\z/) {
        is($member->compressionMethod, 8, $member->fileName . ': deflated');
    }
}

# --verbatim (or KYX_VERBATIM=1) keeps module texts as they are.
for my $way (['--verbatim'], [], ) {
    my %env = @$way ? () : (KYX_VERBATIM => 1);
    run([$KYXC, '-q', @$way, '-I', "$dir/lib", '-o', "$dir/verbatim", $script], env => \%env, timeout => 300);
    my $vzip = Archive::Zip->new("$dir/verbatim");
    is_deeply([scalar $vzip->contents("lib/My/Doc.pm"), scalar($vzip->contents("META.yml")) =~ /verbatim: (\d)/],
              [$doc, 1], (@$way ? '--verbatim' : 'KYX_VERBATIM=1') . ' packs modules as they are');
}

# A Tk program gets the library's bitmaps at the top level and the
# archive-aware data-file lookup in its Tk.pm.
my $tk = spew("$dir/tkapp.pl", "use Tk;\n");
pack_script($tk, "$dir/tkapp");
my $tkzip = Archive::Zip->new("$dir/tkapp");
my @top = grep { !m{/} } $tkzip->memberNames;
ok((grep { $_ eq 'cbxarrow.xbm' } @top), 'bitmaps at the top level');
ok($tkzip->memberNamed('lib/Tk/Button.pm'), 'the whole Tk tree is packed (widgets load on demand)');
like($tkzip->contents('lib/Tk.pm'), qr/^sub findINC \{.*KYX::Packer::DataFile::path/m, "Tk's findINC looks into the archive");
ok($tkzip->memberNamed('lib/KYX/Packer/DataFile.pm'), 'with the helper that unpacks data files');
like($tkzip->contents('lib/XSLoader.pm'), qr/goto \\&XSLoader::bootstrap_inherit;/, 'XSLoader falls back to DynaLoader');

# The command line.
my $help = run([$KYXC, '--help']);
is($help->{status}, 0, '--help succeeds');
like($help->{out}, qr/\AUsage:\s+kyxc \[-o OUTPUT\].*-M MODULE.*--clean.*-T CACHENAME/s, '--help documents the options');
my $bad = run([$KYXC]);
is($bad->{status}, 2, 'no script: usage error');
my $missing = run([$KYXC, "$dir/nothing.pl"]);
like($missing->{err}, qr/cannot read .*nothing\.pl/, 'a missing script is named');

# Installed with make install, kyxc and kyxl work with the source tree out
# of sight, and kyxc has its man page.
{
    my $prefix = "$dir/prefix";
    my $inst = run(['make', '--no-print-directory', '-C', $ROOT, 'install', "PREFIX=$prefix"], timeout => 900);
    is($inst->{status}, 0, 'make install PREFIX=DIR') or diag $inst->{err};
    like(run(['man', '-l', "$prefix/share/man/man1/kyxc.1"], env => { MANPAGER => 'cat', MANWIDTH => 80 })->{out},
         qr/^NAME\n\s+kyxc - pack a Perl program/m, 'the man page is made from kyxc\'s documentation');
    spew("$dir/installed.pl", "use POSIX (); print \"installed\\n\";\n");
    my $r = run(['unshare', '-m', '--propagation', 'private', '/bin/sh', '-c',
                 'mount -t tmpfs kyx-hidden "$0" && cd "$1" && "$2/bin/kyxc" -q installed.pl && ./installed',
                 $ROOT, $dir, $prefix], env => { TMPDIR => $dir }, timeout => 300);
    is_deeply([$r->{status}, $r->{out}], [0, "installed\n"], 'the installed kyxc packs with the source tree hidden')
        or diag $r->{err};
}

done_testing;
