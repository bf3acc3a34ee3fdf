#!/usr/bin/perl
# Module finder: archive opening rules, member search order, %INC records,
# CRC-named delivery files and the public helpers, in one interpreter.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use KYXTestKit;
use Test::More;
no warnings "once";

my ($area, %env) = fresh_area();
delete @ENV{ grep { /\AKYX_/ } keys %ENV };
%ENV = (%ENV, %env);

require KYX;

sub module_text { my ($pkg, $value) = @_; "package $pkg; sub where { '$value' } 1;\n" }

subtest 'archive names: .kyx suffix rule and keys as written' => sub {
    make_kyx("$area/plain.kyx", 'lib/Plain.pm' => module_text('Plain', 'p'));
    make_kyx("$area/other.zip", 'lib/Other.pm' => module_text('Other', 'o'));

    is_deeply [ KYX::unkyx("$area/plain") ], ["$area/plain"], 'bare name opens name.kyx, key stays as written';
    ok KYX::kyx_handle("$area/plain"), 'registered under the key';
    is_deeply [ KYX::unkyx("$area/missing") ], [], 'no file and no .kyx twin: nothing';
    is_deeply [ KYX::unkyx("$area/other.zip") ], [], 'other suffix refused without allow_other_ext';
    is_deeply [ KYX::unkyx("$area/other.zip", undef, undef, 1) ], ["$area/other.zip"], 'accepted with allow_other_ext';
    is_deeply [ KYX::unkyx(undef) ], [], 'undefined archive: nothing';
    open my $junk, '>', "$area/junk.kyx"; print $junk "not a zip"; close $junk;
    is_deeply [ KYX::unkyx("$area/junk.kyx") ], [], 'a file that is no zip: nothing';

    my $bytes = KYXTestKit::slurp("$area/plain.kyx");
    my $ref = \$bytes;
    is_deeply [ KYX::unkyx($ref) ], [$ref], 'a zip held in a string opens too';
    is KYX::unkyx($ref, 'Plain.pm', 1)->fileName, 'lib/Plain.pm', 'and finds its members';
};

subtest 'member search order' => sub {
    my ($ver, $arch) = @Config::Config{qw(version archname)};
    my @layout = ('lib/', 'arch/', "$arch/", "$ver/", "$ver/$arch/", '');
    for my $i (0 .. $#layout) {
        my @members = map { ("$layout[$_]Order$i.pm" => module_text("Order$i", $layout[$_])) } $i .. $#layout;
        make_kyx("$area/order$i.kyx", @members);
        my $member = KYX::unkyx("$area/order$i.kyx", "Order$i.pm", 1);
        is $member->fileName, "$layout[$i]Order$i.pm", "'$layout[$i]' wins over the later places";
    }
    is_deeply [ KYX::unkyx("$area/order0.kyx", 'Nowhere.pm') ], [], 'missing member: nothing';
};

subtest 'import and delivery: %INC, Tk rule, CRC names shared by archives' => sub {
    make_kyx("$area/one.kyx",
        'lib/Foo.pm'         => module_text('Foo', 'one'),
        'lib/Tk/Thing.pm'    => module_text('Tk::Thing', 'tk'),
        'lib/auto/Tk/Thing/later.al' => "package Tk::Thing; sub later { 'autoloaded' } 1;\n",
        'lib/Same.pm'        => module_text('Same', 'same'),
        'lib/Data/notes.txt' => "notes\n");
    make_kyx("$area/two.kyx", 'lib/Same.pm' => module_text('Same', 'same'), 'lib/Bar.pm' => module_text('Bar', 'two'));

    KYX->import("$area/one.kyx", "$area/t*.kyx");
    is $INC[0], \&KYX::find_kyx, 'find_kyx first in @INC';
    is $INC[-1], \&KYX::find_kyx_last, 'find_kyx_last last in @INC';
    KYX->import("$area/one.kyx");
    is scalar(grep { ref $_ && $_ == \&KYX::find_kyx } @INC), 1, 'hooks are installed once';
    ok((grep { $_ eq "$area/two.kyx" } @KYX::KYX_INC), 'glob pattern opened its match');

    require Foo; require Bar; require Tk::Thing; require Same;
    is Foo::where(), 'one', 'module loaded from the archive';
    is Bar::where(), 'two', 'module from the globbed archive';
    my $temp = $KYX::SetupTemp::KYXTemp;
    my $crc = KYX::unkyx("$area/one.kyx", 'Foo.pm', 1)->crc32String;
    is $INC{'Foo.pm'}, File::Spec->catfile($temp, "$crc.pm"), '%INC names the CRC-named delivery file';
    ok -f $INC{'Foo.pm'}, 'which exists';
    is $INC{'Tk/Thing.pm'}, 'Tk/Thing.pm', 'Tk modules record their own name in %INC';
    # Tk's autoloader derives the part's name from that entry, as here.
    (my $part = $INC{'Tk/Thing.pm'}) =~ s{^(.*)Tk/Thing\.pm\z}{$1auto/Tk/Thing/later.al};
    require $part;
    is Tk::Thing::later(), 'autoloaded', "so an autoloaded part comes from the archive";
    ok $KYX::KYX_INC{"$area/one.kyx"}{'Foo.pm'}, 'delivery recorded per archive';

    my $first = $INC{'Same.pm'};
    my $fh = KYX::unkyx("$area/two.kyx", 'Same.pm');
    is $KYX::LastTempFile, $first, 'identical member in another archive shares the delivery file';
    is scalar(<$fh>), "package Same; sub where { 'same' } 1;\n", 'handle reads the member text';
};

subtest 'find_kyx with an empty archive list walks @INC as archive names' => sub {
    local @KYX::KYX_INC = ();
    make_kyx("$area/incdir.kyx", 'lib/ViaInc.pm' => module_text('ViaInc', 'inc'));
    mkdir "$area/incdir";
    local @INC = ("$area/nosuch", $area, sub { return }, "$area/incdir", @INC);
    my @found = KYX::find_kyx(undef, 'ViaInc.pm');
    is scalar(@found), 1, 'the @INC entry naming an archive (plus .kyx) served the module';
    is_deeply [ KYX::find_kyx(undef, 'Absent/Module.pm') ], [], 'directories and code entries yield nothing';
};

subtest 'read_file, kyx_handle, reload_libs' => sub {
    is KYX::read_file('lib/Data/notes.txt'), "notes\n", 'read_file plain call';
    is(KYX->read_file('lib/Data/notes.txt'), "notes\n", 'read_file as class method');
    is_deeply [ KYX::read_file('no/such/member') ], [], 'absent member: nothing';
    isa_ok(KYX->kyx_handle("$area/one.kyx"), 'Archive::Zip');
    is KYX::kyx_handle('never-opened'), undef, 'unknown key: undef';

    make_kyx("$area/one.kyx",
        'lib/Foo.pm'      => module_text('Foo', 'one, reloaded'),
        'lib/Tk/Thing.pm' => module_text('Tk::Thing', 'tk'),
        'lib/auto/Tk/Thing/later.al' => "package Tk::Thing; sub later { 'autoloaded' } 1;\n",
        'lib/Same.pm'     => module_text('Same', 'same'));
    my $old = KYX::kyx_handle("$area/one.kyx");
    { no warnings 'redefine'; KYX::reload_libs("$area/one.kyx"); }
    is Foo::where(), 'one, reloaded', 'reload_libs required the new text from the reopened archive';
    isnt KYX::kyx_handle("$area/one.kyx"), $old, 'the archive was opened anew';
};

subtest 'member index' => sub {
    my $zip = KYX::kyx_handle("$area/order0.kyx");
    ok KYX::_cached_member_named($zip, 'lib/Order0.pm'), 'exact name';
    ok !KYX::_cached_member_named($zip, 'lib/order0.pm'), 'names are case-sensitive';
    my @all = sort map { $_->fileName } KYX::_cached_members_matching($zip, qr/Order0\.pm\z/);
    is scalar(@all), 6, 'every matching member';
    is_deeply [ KYX::_first_member($zip, 'x', 'y') ], [], 'none of the names: empty list';
    eval { KYX::_make_file_cache('not an archive') };
    like $@, qr/\A_make_file_cache needs an Archive::Zip object as argument\. at /, 'non-object refused';
};

subtest 'a member that does not inflate is not delivered nor kept' => sub {
    make_kyx("$area/broken.kyx", 'lib/Broken.pm' => "package Broken;\n" . ("# filler\n" x 50) . "1;\n");
    # The only member's deflated data starts after its local header; a
    # first byte of 0xFF is a reserved block type, which inflate rejects.
    my $bytes = KYXTestKit::slurp("$area/broken.kyx");
    my ($name_len, $extra_len) = unpack 'v v', substr($bytes, 26, 4);
    substr($bytes, 30 + $name_len + $extra_len, 1) = "\xFF";
    open my $fh, '>:raw', "$area/broken.kyx" or die; print $fh $bytes; close $fh;

    my $crc = KYX::unkyx("$area/broken.kyx", 'Broken.pm', 1)->crc32String;
    my @warnings;
    local $SIG{__WARN__} = sub { push @warnings, @_ };
    is_deeply [ KYX::unkyx("$area/broken.kyx", 'Broken.pm') ], [], 'nothing delivered';
    like "@warnings", qr/inflate error/, 'the zip reader says why';
    ok !-e "$KYX::SetupTemp::KYXTemp/$crc.pm", 'no CRC-named file left for later runs';
};

subtest 'unpacking errors' => sub {
    my $inc = "$KYX::SetupTemp::KYXTemp/inc";
    eval { KYX::_extract_inc("$area/nosuch.kyx") };
    like $@, qr/\ACannot find '\Q$area\E\/nosuch\.kyx': No such file or directory at /, 'missing archive';
    eval { KYX::_extract_inc("$area/junk.kyx") };
    like $@, qr/\ARead '\Q$area\E\/junk\.kyx' error: /, 'a file that is no zip';
    ok !-e "$inc.lock", 'the lock is released after a failure';
    ok !-e $inc, 'and no partial inc is left';

    make_kyx("$area/clash.kyx", 'lib/Clash' => "a file\n", 'lib/Clash/Inner.pm' => "1;\n", 'lib/Fine.pm' => "1;\n");
    is KYX::_extract_inc("$area/clash.kyx"), $inc, 'a member that cannot be written does not stop the unpacking';
    ok -f "$inc/lib/Fine.pm", 'the other members are there';
};

subtest 'delivery files across runs: reused in cache mode, unique and removed in clean mode' => sub {
    make_kyx("$area/runs.kyx", 'lib/Runs.pm' => module_text('Runs', 'runs'));
    open my $prog, '>', "$area/prog" or die; print $prog "a program\n"; close $prog;
    my @args = ('-e', qq(use KYX "$area/runs.kyx"; require Runs; print "\$INC{'Runs.pm'}\n"));
    my %run_env = (%env, KYX_PROGNAME => "$area/prog");

    my $first = run_perl(env => \%run_env, args => \@args);
    chomp(my $path = $first->{out});
    like $path, qr/\/[0-9a-f]{8}\.pm\z/, 'cache mode: CRC-named' or diag $first->{err};
    utime 1, 1, $path;
    chomp(my $again = run_perl(env => \%run_env, args => \@args)->{out});
    is $again, $path, 'second run delivers the same file';
    is((stat $path)[9], 1, 'without writing it');

    my @clean = map { run_perl(env => { %run_env, KYX_CLEAN => 1 }, args => \@args)->{out} } 1 .. 2;
    chomp @clean;
    unlike $clean[0], qr/\/[0-9a-f]{8}\.pm\z/, 'clean mode: not CRC-named';
    isnt $clean[0], $clean[1], 'a unique name per run';
    my ($dir) = $clean[0] =~ m{\A(.*)/};
    ok !-e $dir, 'delivery file and private directory gone after the run';
};

done_testing;
