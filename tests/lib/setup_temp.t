#!/usr/bin/perl
# Program name and private temporary directory for interpreters the
# launcher did not prepare: the rules that differ from the launcher's,
# and the checks that keep the per-user directory private.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use KYXTestKit;
use Test::More;
use Digest::SHA;
use Cwd ();

require KYX::SetupTemp;
my $user = KYX::SetupTemp::_find_username();
like $user, qr/\A\w+\z/a, 'user name is sanitised to letters, digits and "_"';

my ($area, %base_env) = fresh_area();
open my $fh, '>', "$area/prog" or die; print $fh "program bytes\n"; close $fh;
my $sha1 = Digest::SHA->new(1)->addfile("$area/prog")->hexdigest;

# Runs set_kyx_temp_env from scratch with exactly these variables.
sub temp_env_for {
    my (%env) = @_;
    local %ENV = (PATH => $ENV{PATH}, %env);
    undef $KYX::SetupTemp::KYXTemp;
    $KYX::SetupProgname::Progname = undef;
    KYX::SetupTemp::set_kyx_temp_env();
    return { temp => $ENV{KYX_TEMP}, clean => $ENV{KYX_CLEAN}, kyxtemp => $KYX::SetupTemp::KYXTemp };
}

subtest 'directory choice' => sub {
    my $top = "$area/kyx-$user";
    my $r = temp_env_for(%base_env, KYX_PROGNAME => "$area/prog");
    is $r->{temp}, "$top/cache-$sha1", 'cache mode: "cache-" + SHA-1 of the program file';
    is $r->{kyxtemp}, $r->{temp}, '$KYXTemp follows KYX_TEMP';
    ok !$r->{clean}, 'KYX_CLEAN left alone';
    ok -d $r->{temp}, 'directory created';
    is sprintf('%o', (stat $top)[2] & 0777), '700', 'top directory private (0700)';
    is sprintf('%o', (stat $r->{temp})[2] & 0777), '700', 'private directory 0700';

    $r = temp_env_for(%base_env, KYX_PROGNAME => "$area/prog", KYX_CLEAN => 1);
    is $r->{temp}, "$top/temp-$$", 'clean mode: "temp-" + process id';

    utime 0, 0, "$area/prog";
    $r = temp_env_for(%base_env, KYX_PROGNAME => "$area/prog");
    is $r->{temp}, "$top/temp-$$-1", 'modification time 0: per-process directory, past the one left above';
    is $r->{clean}, 1, 'and KYX_CLEAN set';

    $r = temp_env_for(KYX_TEMP => "/first/line\n/second/line");
    is $r->{kyxtemp}, '/first/line', 'two-line KYX_TEMP: first line only';
    is $r->{temp}, "/first/line\n/second/line", 'KYX_TEMP itself untouched';

    no warnings 'redefine';
    local *KYX::SetupTemp::user_top_dir = sub { undef };
    $r = temp_env_for(KYX_PROGNAME => "$area/prog");
    is $r->{temp}, undef, 'no usable candidate: KYX_TEMP stays unset';
    is $r->{kyxtemp}, undef, 'and $KYXTemp undefined';
};

subtest 'candidate order and refusal of unsafe top directories' => sub {
    my @bases = map { my $d = "$area/base$_"; mkdir $d; $d } 1 .. 3;
    my %env = (KYX_TMPDIR => $bases[0], TMPDIR => $bases[1], TEMP => $bases[2]);
    local @ENV{ keys %env } = values %env;
    local @ENV{qw(TEMPDIR TMP)};

    is KYX::SetupTemp::user_top_dir(), "$bases[0]/kyx-$user", 'KYX_TMPDIR first';

    rmdir "$bases[0]/kyx-$user";
    symlink $bases[2], "$bases[0]/kyx-$user" or die;
    is KYX::SetupTemp::user_top_dir(), "$bases[1]/kyx-$user", 'a symbolic link is refused';

    chmod 0770, "$bases[1]/kyx-$user";
    is KYX::SetupTemp::user_top_dir(), "$bases[2]/kyx-$user", 'a group-writable directory is refused';

    mkdir "$area/base4";
    local $ENV{TEMP} = "$area/missing";
    local $ENV{TMP} = "$area/base4";
    is KYX::SetupTemp::user_top_dir(), "$area/base4/kyx-$user", 'a missing candidate is skipped';
};

subtest 'program name' => sub {
    my $bin = "$area/bin";
    mkdir $bin;
    for my $name (qw(tool plain)) { open my $f, '>', "$bin/$name"; print $f "x\n"; close $f }
    chmod 0755, "$bin/tool";
    mkdir "$bin/kyx-temp";
    # The rules the launcher shares are checked against its own over
    # generated cases (tests/startpath/program-path.t); these are mostly the
    # Perl copy's own: $0, and the host inside the private directory.
    my $here = Cwd::getcwd();
    my @cases = (
        [ { KYX_PROGNAME => "$bin/tool\nsecond" }, undef, "$bin/tool\nsecond", 'all of KYX_PROGNAME: a file name may hold a newline' ],
        [ { KYX_PROGNAME => 'tool', PATH => "/nonexistent:$bin" }, undef, "$bin/tool", 'bare name found on PATH' ],
        [ { KYX_PROGNAME => 'tool', PATH => "$bin", KYX_TEMP => $bin }, undef, 'tool', 'the KYX_TEMP entry of PATH is skipped' ],
        [ { KYX_PROGNAME => 'plain', PATH => $bin }, undef, 'plain', 'a file that is not executable does not count' ],
        [ { KYX_PROGNAME => 'tool', PATH => ":$bin" }, undef, './tool', 'an empty PATH entry is the current directory', $bin ],
        [ { KYX_PROGNAME => "$bin/kyx-temp/tool", PATH => "$bin/kyx-temp:$bin", KYX_TEMP => "$bin/kyx-temp" }, undef,
          "$bin/tool", 'the host inside the private directory stands for the program of its name' ],
        [ { PATH => $bin }, 'tool', "$bin/tool", 'without KYX_PROGNAME, $0 is used' ],
        [ { PATH => $bin }, 'plain', 'plain', '$0 names a file perl found already', $bin ],
        [ { PATH => $bin }, "$bin/tool", "$bin/tool", 'an existing path is kept' ],
    );
    for my $case (@cases) {
        my ($env, $zero, $want, $name, $cwd) = @$case;
        local %ENV = %$env;
        local $0 = defined $zero ? $zero : $0;
        chdir($cwd // $here) or die "$!";
        $KYX::SetupProgname::Progname = undef;
        is KYX::SetupProgname::set_progname(), $want, $name;
        is $KYX::SetupProgname::Progname, $want, "$name: kept for the other rules";
    }
    chdir $here;
};

done_testing;
