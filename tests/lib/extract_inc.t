#!/usr/bin/perl
# Unpacking the program's archive into "inc": once per private directory,
# under the lock, safe against crafted member names, and shared by two
# processes that start together.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use KYXTestKit;
use Test::More;
use Config;

my $dlext = $Config{dlext};
my ($area, %env) = fresh_area();

my $app = make_kyx("$area/app.kyx",
    'lib/'                                 => '',
    'lib/Greeting.pm'                      => "package Greeting; sub text { 'hello from inc' } 1;\n",
    "lib/auto/Native/Native.$dlext"        => 'native bytes',
    "lib/auto/share/dist/D/data.$dlext"    => 'shared data',
    "lib/auto/share/module/M/icon.$dlext"  => 'module data',
    '../escape.txt'                        => 'escaped!',
    'lib/../../escape2.txt'                => 'escaped!',
    '//abs-escape.txt'                     => 'escaped!',
    '/lib/Lead.pm'                         => "package Lead; 1;\n",
    'script/main.pl'                       => <<'MAIN');
use Greeting;
my $temp = $ENV{KYX_TEMP};
print "greeting=", Greeting::text(), "\n";
print "from=$INC{'Greeting.pm'}\n";
print "inc=", join(',', map { s/^\Q$temp\E/T/r } grep { !ref && index($_, $temp) == 0 } @INC), "\n";
MAIN

my %run_env = (%env, KYX_PROGNAME => $app, KYX_DEBUG => 1);
my @args = ('-e', 'use KYX');

my $first = run_perl(env => \%run_env, args => \@args, dir => $area);
is $first->{status}, 0, 'first start runs' or diag $first->{err};
like $first->{out}, qr/^greeting=hello from inc$/m, 'main script used the module';
like $first->{err}, qr/Unpacking archive into /, 'first start unpacked';
my ($inc) = $first->{err} =~ /Unpacking archive into (\S+)/;
like $first->{out}, qr{^from=\Q$inc\E/lib/Greeting\.pm$}m, 'module loaded as a plain file from inc/lib';
is $first->{out} =~ /^inc=(.*)$/m && $1, 'T/inc/lib,T/inc', 'inc/lib and inc put in front of @INC';

ok !-e "$inc/lib/auto/Native/Native.$dlext", 'shared libraries are left for native loading';
ok -f "$inc/lib/auto/share/dist/D/data.$dlext", 'except under auto/share/dist';
ok -f "$inc/lib/auto/share/module/M/icon.$dlext", 'and auto/share/module';
ok -f "$inc/lib/Lead.pm", 'one leading "/" is dropped from a member name';
my @escaped = grep { -e } "$area/escape.txt", "$area/escape2.txt", '/abs-escape.txt',
    "$inc/../escape.txt", "$inc/../escape2.txt";
is_deeply \@escaped, [], 'absolute and ".." member names are never written outside inc';
ok !-e "$inc.lock", 'no lock file left';

my $mtime = (stat "$inc/lib/Greeting.pm")[9];
utime 1, 1, "$inc/lib/Greeting.pm";
my $second = run_perl(env => \%run_env, args => \@args, dir => $area);
is $second->{status}, 0, 'second start runs';
unlike $second->{err}, qr/Unpacking/, 'second start does not unpack';
is((stat "$inc/lib/Greeting.pm")[9], 1, 'files of the first unpacking are untouched');
is $second->{out} =~ /^inc=(.*)$/m && $1, 'T/inc/lib,T/inc', 'directories added once each';

subtest 'two processes starting together unpack once' => sub {
    my ($area2, %env2) = fresh_area();
    my $app2 = make_kyx("$area2/app.kyx",
        (map { ("lib/Mod$_.pm" => "package Mod$_; 1;\n" . ('#' x 2000) . "\n") } 1 .. 300),
        'script/main.pl' => "use Mod1; use Mod300; print qq(ok\\n);\n");
    my %e = (%env2, KYX_PROGNAME => $app2, KYX_DEBUG => 1);
    my @pids;
    my @out = map { "$area2/out$_" } 1 .. 2;
    for my $n (0, 1) {
        my $pid = fork // die;
        if (!$pid) {
            my $r = run_perl(env => \%e, args => \@args, dir => $area2);
            open my $fh, '>', $out[$n]; print $fh "$r->{status}\n$r->{out}$r->{err}"; close $fh;
            exit 0;
        }
        push @pids, $pid;
    }
    waitpid $_, 0 for @pids;
    my @results = map { KYXTestKit::slurp($_) } @out;
    like $_, qr/\A0\nok\n/, 'process succeeded' for @results;
    my $unpackings = () = join('', @results) =~ /Unpacking archive/g;
    is $unpackings, 1, 'exactly one of them unpacked';
    opendir my $dh, "$env2{KYX_TMPDIR}" or die;
    my ($user_dir) = grep { /^kyx-/ } readdir $dh;
    opendir my $ch, "$area2/$user_dir" or die;
    my ($cache) = grep { /^cache-/ } readdir $ch;
    opendir my $ih, "$area2/$user_dir/$cache" or die;
    is_deeply [ sort grep { /^inc/ } readdir $ih ], ['inc'], 'no staging or lock directory left behind';
};

# The private directory of a fresh area's program (made here, as a start
# would make it).
sub private_dir_of {
    my ($area, $app) = @_;
    require Digest::SHA;
    require KYX::SetupTemp;
    require File::Path;
    my $private = "$area/kyx-" . KYX::SetupTemp::_find_username() . '/cache-'
        . Digest::SHA->new(1)->addfile($app)->hexdigest;
    File::Path::mkpath($private);
    return $private;
}

subtest 'a start waits while another holds the lock the native unpacker takes' => sub {
    my ($area3, %env3) = fresh_area();
    my $app3 = make_kyx("$area3/app.kyx", 'lib/Waited.pm' => "package Waited; 1;\n",
        'script/main.pl' => "use Waited; print qq(ran\\n);\n");
    my $private = private_dir_of($area3, $app3);
    require Fcntl;
    open my $held, '<', $private or die "$private: $!";
    flock $held, Fcntl::LOCK_EX() or die "flock: $!";
    open my $old_lock, '>', "$private/inc.lock" or die;    # an older start's lock file
    close $old_lock;

    my $run = start_perl(env => { %env3, KYX_PROGNAME => $app3, KYX_DEBUG => 1 }, args => \@args, dir => $area3);
    wait_until('the start to wait for the lock', sub { (slurp($run->{err}->filename) // '') =~ /Waiting for the lock/ });
    ok !-d "$private/inc", 'nothing unpacked while the lock is held';
    close $held;
    my $r = finish_perl($run);
    like "$r->{status}\n$r->{out}$r->{err}", qr/\A0\nran\n.*Unpacking archive/s, 'unpacked and ran once the lock was free';
    ok !-e "$private/inc.lock", "an older start's lock file is gone";
};

subtest 'a start killed while it unpacks leaves nothing the next one trips on' => sub {
    my ($area4, %env4) = fresh_area();
    my $app4 = make_kyx("$area4/app.kyx",
        (map { ("lib/Many$_.pm" => "package Many$_; 1;\n" . ('#' x 4000) . "\n") } 1 .. 3000),
        'script/main.pl' => "use Many1; use Many3000; print qq(ok\\n);\n");
    my $private = private_dir_of($area4, $app4);
    my %e = (%env4, KYX_PROGNAME => $app4);
    my $staged = sub { opendir my $dh, $private or return; return grep { /^inc\.\d+\.\d+\.tmp$/ } readdir $dh };
    my $run = start_perl(env => \%e, args => \@args, dir => $area4);
    wait_until('the first start to begin unpacking', sub { $staged->() });
    kill 'KILL', $run->{pid};
    my $killed = finish_perl($run);
    is $killed->{signal}, 9, 'the first start was killed';
    ok !-e "$private/inc", 'no half tree under the final name';
    ok scalar($staged->()), 'its staging tree is left behind';

    my $r = run_perl(env => \%e, args => \@args, dir => $area4);
    is "$r->{status} $r->{out}", "0 ok\n", 'the next start runs' or diag $r->{err};
    opendir my $dh, $private or die;
    is_deeply [ sort grep { /^inc/ } readdir $dh ], ['inc'], "the dead start's staging tree is swept";
};

subtest 'declared sizes that do not fit their data are refused before anything is written' => sub {
    my ($area5, %env5) = fresh_area();
    my $app5 = make_kyx("$area5/app.kyx", 'lib/Big.pm' => "package Big; 1;\n" . ('#' x 5000),
        'script/main.pl' => "use Big; print qq(ok\\n);\n");
    my $bytes = slurp($app5);
    my $lie = pack 'V', 0xF0000000;
    # Every header's uncompressed size (local at 22, central at 24) claims 4 GiB.
    $bytes =~ s/(PK\x03\x04.{18})..../$1$lie/gs;
    $bytes =~ s/(PK\x01\x02.{20})..../$1$lie/gs;
    open my $fh, '>:raw', $app5 or die; print $fh $bytes; close $fh;
    my $private = private_dir_of($area5, $app5);
    my $r = run_perl(env => { %env5, KYX_PROGNAME => $app5 }, args => \@args, dir => $area5);
    isnt $r->{status}, 0, 'the start fails';
    like $r->{err}, qr/\AKYX: \S+ is damaged: zip member "lib\/Big\.pm": its size does not fit its data$/m, 'in one line naming the member';
    opendir my $dh, $private or die;
    is_deeply [ grep { /^inc/ } readdir $dh ], [], 'and nothing is written';
};

subtest 'a full disk ends the unpacking: no tree with members missing' => sub {
    plan skip_all => 'needs root for a private tmpfs (unshare -m)' if $> != 0;
    my ($area6, %env6) = fresh_area();
    my $app6 = make_kyx("$area6/app.kyx",
        (map { ("lib/Full$_.pm" => "package Full$_; 1;\n" . ('#' x 8000) . "\n") } 1 .. 100),
        'script/main.pl' => "use Full1; print qq(ok\\n);\n");
    my $small = "$area6/small";
    mkdir $small or die;
    # A 256 KiB tmpfs that only the child sees holds every temporary base.
    my %e = (%env6, (map { $_ => $small } qw(KYX_TMPDIR TMPDIR)), KYX_PROGNAME => $app6);
    my $r = run_perl(env => \%e, dir => $area6, args => ['-e', <<'PERL', $small, $KYXTestKit::LIB]);
my ($small, $lib) = @ARGV;
exec 'unshare', '-m', '--propagation', 'private', '--', 'sh', '-c',
    'mount -t tmpfs -o size=256k kyx-test "$1" || exit 99; "$2" -I"$3" -e "use KYX"; s=$?; ls -A "$1"/kyx-*/cache-*; exit $s',
    'sh', $small, $^X, $lib;
PERL
    isnt $r->{status}, 0, 'the start fails';
    like $r->{err}, qr{\AKYX: cannot unpack into \S+/inc: No space left on device\n}, 'in one line saying why';
    unlike $r->{out}, qr/^ok$/m, 'the program does not run on a part of its modules';
    is join(',', grep { /^inc/ } split /\n/, $r->{out}), '', 'no tree and no staging tree are left';
};

subtest 'clean mode does not unpack' => sub {
    my $r = run_perl(env => { %run_env, KYX_CLEAN => 1 }, args => \@args, dir => $area);
    is $r->{status}, 0, 'runs' or diag $r->{err};
    unlike $r->{err}, qr/Unpacking/, 'nothing unpacked';
    like $r->{out}, qr/^greeting=hello from inc$/m, 'modules come straight from the archive';
};

done_testing;
