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
ok !-e "$inc.lock", 'lock directory removed';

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

subtest 'a start waits while another holds the lock' => sub {
    my ($area3, %env3) = fresh_area();
    my $app3 = make_kyx("$area3/app.kyx", 'lib/Waited.pm' => "package Waited; 1;\n",
        'script/main.pl' => "use Waited; print qq(ran\\n);\n");
    require Digest::SHA;
    require KYX::SetupTemp;
    my $private = "$area3/kyx-" . KYX::SetupTemp::_find_username() . '/cache-'
        . Digest::SHA->new(1)->addfile($app3)->hexdigest;
    require File::Path;
    require Fcntl;
    File::Path::mkpath($private);
    open my $held, '>', "$private/inc.lock" or die "$private/inc.lock: $!";
    flock $held, Fcntl::LOCK_EX() or die "flock: $!";

    my $started = time;
    my $pid = fork // die;
    if (!$pid) {
        close $held;    # the lock stays the test's alone
        my $r = run_perl(env => { %env3, KYX_PROGNAME => $app3, KYX_DEBUG => 1 }, args => \@args, dir => $area3);
        open my $fh, '>', "$area3/result"; print $fh "$r->{status}\n$r->{out}$r->{err}"; close $fh;
        exit 0;
    }
    sleep 3;
    ok !-d "$private/inc", 'nothing unpacked while the lock is held';
    close $held;
    waitpid $pid, 0;
    like KYXTestKit::slurp("$area3/result"), qr/\A0\nran\n.*Unpacking archive/s, 'unpacked and ran once the lock was free';
    cmp_ok time - $started, '>=', 3, 'after waiting';
    ok !-e "$private/inc.lock", 'and released the lock';
};

subtest 'clean mode does not unpack' => sub {
    my $r = run_perl(env => { %run_env, KYX_CLEAN => 1 }, args => \@args, dir => $area);
    is $r->{status}, 0, 'runs' or diag $r->{err};
    unlike $r->{err}, qr/Unpacking/, 'nothing unpacked';
    like $r->{out}, qr/^greeting=hello from inc$/m, 'modules come straight from the archive';
};

done_testing;
