#!/usr/bin/perl
# Hash-form import: option errors, fallback archives, the repository
# client's calls and message, shared libraries under shlib/ and the
# library search variables.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use KYXTestKit;
use Test::More;
use Config;
no warnings 'once';

my ($area, %env) = fresh_area();
delete @ENV{ grep { /\AKYX_/ } keys %ENV };
%ENV = (%ENV, %env);
require KYX;

subtest 'option errors' => sub {
    my @cases = (
        [ { file => 'a', repository => 'b' }, qr/\AInvalid KYX loading options\. Cannot have a 'repository' and 'file' option at the same time\./ ],
        [ { file => 'a', install => 1 },      qr/\AInvalid KYX loading options\. Cannot combine 'file' and 'install' options\./ ],
        [ { file => 'a', upgrade => 1 },      qr/\AInvalid KYX loading options\. Cannot combine 'file' and 'upgrade' options\./ ],
        [ { run => 'x' },                     qr/\AInvalid KYX loading options\. Need at least one of 'file' or 'repository' options\./ ],
        [ { file => undef },                  qr/\ACannot load undefined KYX archive/ ],
        [ { repository => 'http://127.0.0.1:1/' },
          qr/\AIn order to use the 'use KYX \{ repository => 'url' \};' syntax, you need to install the KYX::Repository::Client module \(version 0\.04 or later\) from CPAN\. This module does not seem to be installed as indicated by the following error message: Can't locate KYX\/Repository\/Client\.pm/ ],
    );
    for my $case (@cases) {
        my ($opt, $error) = @$case;
        eval { KYX->import($opt) };
        like $@, $error, join(', ', map { "$_ => " . ($opt->{$_} // 'undef') } sort keys %$opt);
    }
};

subtest 'fallback archives are searched after the interpreter\'s own directories' => sub {
    make_kyx("$area/late.kyx", 'lib/Late.pm' => "package Late; 1;\n", 'lib/Text/Abbrev.pm' => "die 'shadowed';\n");
    KYX->import({ file => "$area/late.kyx", fallback => 1 });
    is $KYX::KYX_INC_LAST[-1], "$area/late.kyx", 'archive in @KYX_INC_LAST';
    ok eval { require Late }, 'a module only there still loads';
    ok eval { require Text::Abbrev }, 'a module the interpreter has comes from the interpreter' or diag $@;
    ok !grep({ $_ eq "$area/late.kyx" } @KYX::KYX_INC), 'not among the first archives';
    is_deeply [ KYX::find_kyx(undef, 'Late.pm') ], [], 'find_kyx does not search it';
};

{
    package Fake::Client;
    our @ISA = ('KYX::Repository::Client');
    sub new { bless { calls => [], archive => $_[1], into => $_[2] }, $_[0] }
    sub get_module {
        my ($self, $module, $fallback) = @_;
        push @{ $self->{calls} }, "get_module($module, $fallback)";
        return 0 unless $module eq 'FromRepo';
        no strict 'refs';
        push @{ "KYX::$self->{into}" }, KYX::unkyx($self->{archive}, undef, undef, 1);
        return 1;
    }
    sub upgrade_module { push @{ $_[0]{calls} }, "upgrade_module($_[1])"; 1 }
    sub run_script     { push @{ $_[0]{calls} }, "run_script($_[1])"; 1 }
}

subtest 'repository clients' => sub {
    make_kyx("$area/repo.kyx", 'lib/FromRepo.pm' => "package FromRepo; sub ok { 1 } 1;\n");
    my $fallback = Fake::Client->new("$area/repo.kyx", 'KYX_INC_LAST');
    is KYX::_import_hash_ref({ repository => $fallback, run => 'tool' }), 1, 'client object used directly';
    is_deeply $fallback->{calls}, ['run_script(tool)'], 'run asks the client to run the script';
    is_deeply \@KYX::RepositoryObjects, [$fallback], 'without fallback => 0 it is a fallback client';
    ok eval { require FromRepo; FromRepo::ok() }, 'module fetched through the client' or diag $@;
    is $fallback->{calls}[-1], 'get_module(FromRepo, 1)', 'asked as fallback';

    my $priority = Fake::Client->new("$area/repo.kyx", 'KYX_INC');
    KYX->import({ repository => $priority, fallback => 0, upgrade => 1 });
    is_deeply \@KYX::PriorityRepositoryObjects, [$priority], 'fallback => 0: priority client';
    is_deeply \@KYX::UpgradeRepositoryObjects, [$priority], 'upgrade: also an upgrade client';
    my @found = KYX::find_kyx(undef, 'FromRepo.pm');
    is $priority->{calls}[0], q(upgrade_module(FromRepo)), q(upgrade asked first)
        or diag explain $priority->{calls};
    is readline($found[0]), "1;\n", 'a module already loaded answers "1;"';
    delete $INC{'Other.pm'};
    KYX::find_kyx(undef, 'Other.pm');
    is $priority->{calls}[-1], 'get_module(Other, 0)', 'priority clients asked not as fallback';
    @KYX::PriorityRepositoryObjects = @KYX::UpgradeRepositoryObjects = @KYX::RepositoryObjects = ();
};

subtest 'shared libraries under shlib/ and the library search variables' => sub {
    my ($arch, $dlext) = @Config{qw(archname dlext)};
    my $temp = "$area/shlibtemp";
    mkdir $temp;
    local $ENV{KYX_TEMP} = $temp;
    local $ENV{LD_LIBRARY_PATH} = "/opt/x:$temp";
    local $ENV{LIBRARY_PATH} = '';
    local $ENV{LIBPATH} = '/opt/y';
    local $ENV{LIB_PATH} = '/opt/z';
    local $ENV{PATH} = "/opt/bin:$ENV{PATH}";
    my $path = $ENV{PATH};
    make_kyx("$area/shlib.kyx",
        "shlib/$arch/libone.$dlext"       => 'one',
        "shlib/$arch/sub/libtwo.$dlext.3" => 'two',
        "shlib/other-arch/libno.$dlext"   => 'no',
        "shlib/$arch/readme.txt"          => 'no');
    open my $keep, '>', "$temp/libone.$dlext"; print $keep 'kept'; close $keep;

    KYX::_import_hash_ref({ file => "$area/shlib.kyx", no_shlib_unpack => 1 });
    ok !-e "$temp/libtwo.$dlext.3", 'no_shlib_unpack: nothing written';
    delete $KYX::LibCache{"$area/shlib.kyx"};
    KYX->import({ file => "$area/shlib.kyx" });
    is KYXTestKit::slurp("$temp/libtwo.$dlext.3"), 'two', 'library written under its last component';
    is KYXTestKit::slurp("$temp/libone.$dlext"), 'kept', 'an existing file is left alone';
    ok !-e "$temp/libno.$dlext" && !-e "$temp/readme.txt", 'other architectures and other files stay';
    is $ENV{LD_LIBRARY_PATH}, "/opt/x:$temp", 'already listed: unchanged';
    is $ENV{LIBPATH}, "$temp:/opt/y", 'put in front of the existing value, as the launcher does';
    is $ENV{LIBRARY_PATH}, $temp, 'empty: set';
    is $ENV{LIB_PATH}, '/opt/z', 'no variable the loader does not read';
    is $ENV{PATH}, $path, 'PATH left alone';
};

done_testing;
