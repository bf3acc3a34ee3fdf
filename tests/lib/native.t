#!/usr/bin/perl
# Native extensions out of archives: a real Debian-packaged XS module
# (Crypt::Blowfish) loads from a .kyx with its system copy hidden, companions are
# written beside it, system-only libraries still load, nothing is
# rewritten on a second start; _dl_extract's reuse and name rules.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use KYXTestKit;
use Test::More;
use Config;

my $dlext = $Config{dlext};
my ($sysdir) = grep { -f "$_/Crypt/Blowfish.pm" && -f "$_/auto/Crypt/Blowfish/Blowfish.$dlext" } @INC;
die "Crypt::Blowfish (libcrypt-blowfish-perl) is needed; 'make setup' installs it\n" unless $sysdir;
require Crypt::Blowfish;
my $expected = unpack 'H*', Crypt::Blowfish->new('12345678')->encrypt('abcdefgh');

my ($area, %env) = fresh_area();
make_kyx("$area/xs.kyx",
    'lib/Crypt/Blowfish.pm'                          => KYXTestKit::slurp("$sysdir/Crypt/Blowfish.pm"),
    "lib/auto/Crypt/Blowfish/Blowfish.$dlext"        => KYXTestKit::slurp("$sysdir/auto/Crypt/Blowfish/Blowfish.$dlext"),
    "lib/auto/Crypt/Blowfish/libcompanion.$dlext.1"  => 'companion bytes',
    "lib/auto/Crypt/Blowfish/sub/deeper.$dlext"      => 'not a companion',
    'lib/NoLib.pm'                        => "package NoLib; require XSLoader; XSLoader::load('NoLib'); 1;\n");

my $probe = <<'PERL';
BEGIN { @INC = grep { !-e "$_/Crypt/Blowfish.pm" } @INC }
use KYX 'xs.kyx';
use Crypt::Blowfish;
print "cipher=", unpack('H*', Crypt::Blowfish->new('12345678')->encrypt('abcdefgh')), "\n";
print "module_pm=$INC{'Crypt/Blowfish.pm'}\n";
my $so = $KYX::Heavy::FullCache{'auto/Crypt/Blowfish/Blowfish.so'};
print "so=$so\n";
print "loaded=", (grep { $_ eq $so } @DynaLoader::dl_shared_objects) ? 1 : 0, "\n";
print "full_cache=", join(',', sort keys %KYX::Heavy::FullCache), "\n";
print "direct_findfile=", (DynaLoader::dl_findfile('-lc') // 'none'), "\n";
require Time::HiRes;
print "hires=", (defined &Time::HiRes::time ? 1 : 0), "\n";
print "hires_full_cache=", (exists $KYX::Heavy::FullCache{'auto/Time/HiRes/HiRes.so'} ? 1 : 0), "\n";
PERL
$probe =~ s/\.so\b/.$dlext/g;

# An existing program file that is no archive selects cache mode.
open my $prog, ">", "$area/prog" or die; print $prog "not an archive\n"; close $prog;
my %run_env = (%env, KYX_PROGNAME => "$area/prog");
my $r = run_perl(env => \%run_env, dir => $area, args => [ '-e', $probe ]);
is $r->{status}, 0, 'probe ran' or diag $r->{err};
like $r->{out}, qr/^cipher=$expected$/m, 'the XS functions work';
my ($temp) = $r->{out} =~ m{^so=(.*)/[0-9a-f]{8}\.\Q$dlext\E$}m;
ok $temp, 'library written under its CRC name into the private directory';
my ($so) = $r->{out} =~ /^so=(.*)$/m;
unlike $r->{out}, qr/^module_pm=\Q$sysdir\E/m, 'the module did not come from the system';
like $r->{out}, qr/^loaded=1$/m, 'DynaLoader loaded the extracted copy';
like $r->{out}, qr/^full_cache=auto\/Crypt\/Blowfish\/Blowfish\.\Q$dlext\E$/m, 'only the main library is in FullCache';
is KYXTestKit::slurp("$temp/libcompanion.$dlext.1"), 'companion bytes', 'companion written under its own name';
ok !-e "$temp/deeper.$dlext", 'libraries in subdirectories are no companions';
unlike $r->{out}, qr/^direct_findfile=\Q$so\E$/m, 'a later direct dl_findfile is not answered from the cache';
like $r->{out}, qr/^hires=1$/m, 'a library only in the interpreter\'s own directories still loads';
like $r->{out}, qr/^hires_full_cache=0$/m, 'from there, not from the cache';

utime 1, 1, $so, "$temp/libcompanion.$dlext.1";
my $again = run_perl(env => \%run_env, dir => $area, args => [ '-e', $probe ]);
like $again->{out}, qr/^cipher=$expected$/m, 'second start works';
is((stat $so)[9], 1, 'second start rewrote nothing (library)');
is((stat "$temp/libcompanion.$dlext.1")[9], 1, 'second start rewrote nothing (companion)');

# Another lookup between finding the library and writing it (a module the
# writer loads, or a caller's own unkyx) must not change where the
# companions are taken from.
make_kyx("$area/other.kyx", "lib/auto/Crypt/Blowfish/libother.$dlext.1" => 'wrong archive');
my $between = <<'PERL';
BEGIN { @INC = grep { !-e "$_/Crypt/Blowfish.pm" } @INC }
use KYX 'xs.kyx';
BEGIN {
    no warnings 'redefine';
    my $write = \&KYX::Heavy::_dl_extract;
    *KYX::Heavy::_dl_extract = sub { KYX::unkyx('other.kyx'); goto &$write };
}
use Crypt::Blowfish;
print "ok\n";
PERL
my %between_env = (%env, KYX_PROGNAME => "$area/prog", KYX_TEMP => "$area/between");
mkdir "$area/between";
my $b = run_perl(env => \%between_env, dir => $area, args => [ '-e', $between ]);
like $b->{out}, qr/^ok$/m, 'loads with a lookup in between' or diag $b->{err};
is KYXTestKit::slurp("$area/between/libcompanion.$dlext.1"), 'companion bytes', 'companion still from the archive the library came from';
ok !-e "$area/between/libother.$dlext.1", 'nothing taken from the archive looked at in between';

my $missing = run_perl(env => \%run_env, dir => $area, args => [ '-e', 'use KYX "xs.kyx"; require NoLib' ]);
like $missing->{err}, qr/Can't locate loadable object for module NoLib/, 'a library found nowhere: DynaLoader\'s own error';

subtest '_dl_extract' => sub {
    require Archive::Zip;
    require KYX::Heavy;
    my $dir = "$area/dl";
    mkdir $dir;
    local $ENV{KYX_TEMP} = $dir;
    local $ENV{KYX_CLEAN};
    my $zip = Archive::Zip->new;
    my $member = $zip->addString('x' x 100, 'lib/auto/Foo/Foo.so');
    my $crc_path = "$dir/" . $member->crc32String . ".$dlext";

    is KYX::Heavy::_dl_extract($member, 'auto/Foo/Foo.so'), $crc_path, 'cache mode: CRC name';
    is KYXTestKit::slurp($crc_path), 'x' x 100, 'content written';
    is sprintf('%o', (stat $crc_path)[2] & 0777), '755', 'mode 0755';
    utime 1, 1, $crc_path;
    KYX::Heavy::_dl_extract($member, 'auto/Foo/Foo.so');
    is((stat $crc_path)[9], 1, 'right size: reused unchanged');
    open my $fh, '>', $crc_path; print $fh 'short'; close $fh;
    KYX::Heavy::_dl_extract($member, 'auto/Foo/Foo.so');
    is KYXTestKit::slurp($crc_path), 'x' x 100, 'wrong size: overwritten';

    is KYX::Heavy::_dl_extract($member, 'f', '../../evil.so'), "$dir/.._.._evil.so", 'a given name never leaves the directory';
    is KYX::Heavy::_dl_extract($member, 'f', '..'), "$dir/_..", '".." itself neither';
    eval { KYX::Heavy::_dl_extract($member, 'f', "bad\nname") };
    ok $@, 'a name with a control character is refused';

    local $ENV{KYX_CLEAN} = 1;
    my $one = KYX::Heavy::_dl_extract($member, 'auto/Foo/Foo.so');
    my $two = KYX::Heavy::_dl_extract($member, 'auto/Foo/Foo.so');
    isnt $one, $two, 'clean mode: a unique file each time';
    like $one, qr/\A\Q$dir\E\/.*\.\Q$dlext\E\z/, 'in KYX_TEMP with the library suffix';

    open my $plain, '>', "$area/notadir"; close $plain;
    local $ENV{KYX_TEMP} = "$area/notadir";
    KYX::Heavy::_dl_extract($member, 'auto/Foo/Foo.so');
    ok -d "$area/notadir", 'a KYX_TEMP that is a plain file is replaced by a directory';
};

done_testing;
