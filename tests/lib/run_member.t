#!/usr/bin/perl
# Running an archive's main script: the prologue and "#line 1", exit
# statuses, the main-member candidates, the "run" option, run-file reuse.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use KYXTestKit;
use Test::More;

my ($area, %env) = fresh_area();
my @use_kyx = ('-e', 'use KYX');

sub run_app {
    my ($app, @argv) = @_;
    return run_perl(env => { %env, KYX_PROGNAME => $app }, args => [ @use_kyx, @argv ], dir => $area);
}

my $app = make_kyx("$area/app.kyx",
    'lib/Helper.pm'  => "package Helper; sub hi { 'helper' } 1;\n",
    'script/main.pl' => <<'MAIN');
use Helper;
print "file=", __FILE__, " line=", __LINE__, " pkg=", __PACKAGE__, "\n";
print "helper=", Helper::hi(), " args=@ARGV\n";
print "first_inc_is_hook=", (ref $INC[0] && $INC[0] == \&KYX::find_kyx ? 1 : 0), "\n";
print "kyx_0=$ENV{KYX_0}\n";
my $how = shift @ARGV || '';
exit 7 if $how eq 'exit';
die "_TK_EXIT_(3)\n" if $how eq 'tk';
die "plain failure" if $how eq 'die';
MAIN

subtest 'main member runs as the main program' => sub {
    my $r = run_app($app, 'a', 'b');
    is $r->{status}, 0, 'status 0 after a normal end' or diag $r->{err};
    like $r->{out}, qr/^file=script\/main\.pl line=2 pkg=main$/m, '__FILE__ and lines name the member';
    like $r->{out}, qr/^helper=helper args=a b$/m, 'compile-time use of an archive module and untouched @ARGV';
    like $r->{out}, qr/^first_inc_is_hook=0$/m, 'the run hook removed itself; inc dirs come first';
    my ($run_file) = $r->{out} =~ /^kyx_0=(.*)$/m;
    like $run_file, qr/\/[0-9a-f]{8}\.pl\z/, 'KYX_0 names the CRC-named run file';
    is((KYXTestKit::slurp($run_file) =~ /\A(.*\n.*\n)/)[0], qq(package main; shift \@INC;\n#line 1 "script/main.pl"\n),
        'run file starts with the prologue');
};

subtest 'exit statuses' => sub {
    my @cases = (
        [ exit => 7,   qr/\A\z/,                                         'exit(n) becomes status n' ],
        [ tk   => 3,   qr/\A\z/,                                         '_TK_EXIT_(n) becomes status n' ],
        [ die  => 255, qr/^plain failure at script\/main\.pl line 9\.$/m, 'other errors reach stderr with a failure status' ],
    );
    for my $case (@cases) {
        my ($how, $status, $err, $name) = @$case;
        my $r = run_app($app, $how);
        is $r->{status}, $status, "$name (status)";
        like $r->{err}, $err, "$name (stderr)";
    }
};

subtest 'a run file edited by hand runs as edited in cache mode' => sub {
    my ($run_file) = run_app($app)->{out} =~ /^kyx_0=(.*)$/m;
    open my $fh, '>>', $run_file or die; print $fh "print qq(edited\\n);\n"; close $fh;
    like run_app($app)->{out}, qr/^edited$/m, 'existing run file reused unchanged';
};

subtest 'main-member candidates' => sub {
    my @cases = (
        [ 'main.pl'             => [],          'main.pl' ],
        [ 'script/prog.kyx'     => [],          'script/P' ],
        [ 'script/prog.kyx.pl'  => [],          'script/P.pl' ],
        [ 'prog.kyx'            => [],          'P' ],
        [ 'prog.kyx.pl'         => [],          'P.pl' ],
        [ 'script/tool.pl'      => ['tool', 'x'], 'script/A.pl, A removed from @ARGV' ],
        [ 'tool'                => ['tool', 'x'], 'A' ],
    );
    for my $case (@cases) {
        my ($member, $argv, $name) = @$case;
        my $prog = make_kyx("$area/prog.kyx", $member => 'print "ran ", __FILE__, " with [@ARGV]\n";');
        my $r = run_app($prog, @$argv);
        my $rest = join ' ', @$argv[1 .. $#$argv];
        is $r->{out}, "ran $member with [$rest]\n", "candidate $name" or diag $r->{err};
    }
    my $none = make_kyx("$area/prog.kyx", 'lib/Other.pm' => "1;\n");
    my $r = run_app($none, 'nope');
    like $r->{err}, qr/^KYX\.pm: Can't open perl script "nope": No such file or directory at /, 'unknown argument named';
    isnt $r->{status}, 0, 'and fails';
    $r = run_app($none);
    like $r->{err}, qr/\AUsage: -e script_file_name\.\n/, 'no candidate and no argument: usage';
};

subtest 'run option' => sub {
    make_kyx("$area/tools.kyx",
        'lib/ToolLib.pm'  => "package ToolLib; sub v { 42 } 1;\n",
        'script/tool.pl'  => 'use ToolLib; print "tool ", __FILE__, " ", ToolLib::v(), "\n"; exit 4;');
    my $r = run_perl(env => \%env, dir => $area,
        args => [ '-e', 'use KYX { file => "tools.kyx", run => "tool" }; print "not reached\n"' ]);
    is $r->{out}, "tool script/tool.pl 42\n", 'run => name runs script/name.pl from the archive' or diag $r->{err};
    is $r->{status}, 4, 'with its exit status';

    mkdir "$area/reltmp";
    $r = run_perl(env => { %env, KYX_TMPDIR => 'reltmp' }, dir => $area,
        args => [ '-e', 'use KYX { file => "tools.kyx", run => "tool" }' ]);
    is $r->{out}, "tool script/tool.pl 42\n", 'also from a private directory given as a relative path' or diag $r->{err};

    $r = run_perl(env => \%env, dir => $area, args => [ '-e', 'use KYX { file => "tools.kyx", run => "nosuch" }' ]);
    like $r->{err}, qr/^Cannot run script 'nosuch' from KYX file 'tools\.kyx'\. Script couldn't be found in KYX file\./,
        'missing script named';
};

done_testing;
