# The distribution commands of the option mode (KYX::Dist), run by a plain
# loader with the system's Perl hidden.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use PackedTest;
use Archive::Zip qw(:ERROR_CODES);

my $dir = scratch();
my $inst = "$dir/installed";
my %env = (TMPDIR => $dir, KYX_INSTALL_LIB => "$inst/lib", KYX_INSTALL_BIN => "$inst/bin");

sub loader { my (@args) = @_; return run([$NO_PERL, $KYXL, @args], cwd => $dir, env => \%env) }

mkdir "$dir/Foo-Bar";
mkdir "$dir/Foo-Bar/$_" for qw(blib blib/lib blib/lib/Foo blib/script);
spew("$dir/Foo-Bar/blib/lib/Foo/Bar.pm", "package Foo::Bar; 1;\n");
spew("$dir/Foo-Bar/blib/script/foo", "#!/usr/bin/perl\nprint 1;\n");

my $r = loader('-p', 'Foo-Bar');
is($r->{status}, 0, 'blib_to_kyx') or diag $r->{err};
my $zip = Archive::Zip->new;
is($zip->read("$dir/Foo-Bar.kyx"), AZ_OK, 'writes Foo-Bar.kyx');
is_deeply([sort $zip->memberNames], [qw(MANIFEST lib/Foo/Bar.pm script/foo)], 'with the built tree');

$r = loader('-i');
is($r->{status}, 0, 'install_kyx without an argument takes the first .kyx here') or diag $r->{err};
ok(-f "$inst/lib/Foo/Bar.pm" && -x "$inst/bin/foo", 'files installed');
ok(-f "$inst/lib/auto/KYX/installed/Foo-Bar.list", 'with a record of them');

$r = loader('-u', 'Foo-Bar.kyx');
is($r->{status}, 0, 'uninstall_kyx') or diag $r->{err};
ok(!-e "$inst/lib/Foo/Bar.pm" && !-e "$inst/bin/foo", 'files removed');

$r = loader('-i', 'Foo-Bar.kyx', 'missing.kyx');
isnt($r->{status}, 0, 'one call per archive: the second, missing one fails');
ok(-f "$inst/lib/Foo/Bar.pm", 'after the first was installed');

my $evil = Archive::Zip->new;
$evil->addString("x\n", 'lib/../../escaped.txt');
$evil->writeToFileNamed("$dir/evil.kyx") == AZ_OK or die;
$r = loader('-i', 'evil.kyx');
like($r->{err}, qr/unsafe member name/, 'member names that leave the library are refused');
ok(!-e "$inst/escaped.txt" && !-e "$dir/escaped.txt", 'and nothing is written outside');

SKIP: {
    skip 'gpg is not installed', 5 unless -x '/usr/bin/gpg';
    my $home = "$dir/gnupg";
    mkdir $home, 0700;
    my $gen = run(['gpg', '--homedir', $home, '--batch', '--passphrase', '', '--quick-gen-key',
                   'KYX test <kyx@example.invalid>', 'default', 'default', 'never'], timeout => 120);
    skip "cannot make a test key: $gen->{err}", 5 if $gen->{status};
    local $env{GNUPGHOME} = $home;
    $r = loader('-s', 'Foo-Bar.kyx');
    is($r->{status}, 0, 'sign_kyx') or diag $r->{err};
    ok(-s "$dir/Foo-Bar.kyx.asc", 'writes a detached signature');
    $r = loader('-v', 'Foo-Bar.kyx');
    is($r->{status}, 0, 'verify_kyx accepts it') or diag $r->{err};
    open my $fh, '>>', "$dir/Foo-Bar.kyx" or die;
    print {$fh} 'x';
    close $fh;
    $r = loader('-v', 'Foo-Bar.kyx');
    isnt($r->{status}, 0, 'a changed archive fails verification');
    like($r->{err}, qr/Bad or untrusted signature/, 'with a clear message');
}

$r = run([$NO_PERL, $KYXL, '-s', 'Foo-Bar.kyx'], cwd => $dir, env => { %env, PATH => '/nonexistent' });
like($r->{err}, qr/GnuPG \(gpg\) is not installed/, 'without gpg the commands say so');
isnt($r->{status}, 0, 'and fail');

done_testing;
