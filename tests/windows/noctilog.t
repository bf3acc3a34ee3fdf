# Noctilog for Windows as make build-windows writes it, under wine on the
# run's Xvfb: noctilog.exe is a graphical program whose window shows and
# ends with Ctrl-Q; noctilog-db.exe is a console one, and a diary written by
# the Linux build opens in the Windows one with the same entries, and the
# other way round.
use strict;
use warnings;
use Test::More;
use FindBin ();
use lib "$FindBin::RealBin/../../tools/lib", "$FindBin::RealBin/../../app/lib";
use NativeTest qw(scratch write_script run_prog start_prog);
use WineRun;
use KYX::Packer::PE;
use Encode ();
use Noctilog::Database qw(write_database);

my $build = win_build();
my $linux_db = "$FindBin::RealBin/../../build/noctilog-db";
my ($diary, $tool) = ("$build/noctilog.exe", "$build/noctilog-db.exe");
-f $_ or BAIL_OUT("$_ is not built (make build-windows build-noctilog)") for $diary, $tool, $linux_db;
$ENV{DISPLAY} or BAIL_OUT('DISPLAY is not set (tests/windows/run.sh starts an Xvfb)');
my $base = scratch();
my %env = wine_env(KYX_TMPDIR => win_path($base));
sub crlf { $_[0] =~ s/\r\n/\n/gr }

is KYX::Packer::PE::subsystem($diary), KYX::Packer::PE::GUI(), 'noctilog.exe is a graphical program';
is KYX::Packer::PE::subsystem($tool), KYX::Packer::PE::CONSOLE(), 'noctilog-db.exe is a console one';
# Its icon and version block, read back from the file.
{
    my @types = `x86_64-w64-mingw32-objdump -p '$diary'` =~ /^[0-9a-f]+   Entry: ID: 0x([0-9a-f]+),/mg;
    is_deeply [map { hex } @types], [3, 14, 16], 'noctilog.exe carries an icon, its group and a version block';
    my $bytes = do { local (@ARGV, $/) = $diary; <> };
    ok index($bytes, Encode::encode('UTF-16LE', $_)) >= 0, "... naming '$_'" for 'Noctilog', 'Noctilog dream diary';
}

# The window, found as a user sees it, and Ctrl-Q.
sub visible_window {
    my ($id) = split /\n/, `xdotool search --onlyvisible --name '^Noctilog\$' 2>/dev/null`;
    return $id;
}
sub wait_until {
    my ($seconds, $cond) = @_;
    for (1 .. $seconds * 10) { my $v = $cond->(); return $v if $v; select undef, undef, undef, 0.1 }
    return;
}
# This file runs in a wine session of its own, which kyxc starts here, as a
# user's packing can start theirs: the diary's window must still show in it.
{
    my $kyxc = $ENV{KYX_KYXC} or die "KYX_KYXC is not set\n";
    my $r = run_prog(prog => '/usr/bin/perl', args => [$kyxc, '--target', 'windows', '--windows-perl',
                     $ENV{KYX_WIN_PERL}, '--list', write_script("$base/hello.pl", "print 1;\n")],
                     env => { wine_env() }, dir => $base);
    is $r->{status}, 0, 'kyxc --target windows starts the session' or diag $r->{err};
}
my $run = start_wine(exe => $diary, env => \%env, dir => $base);
my $window = wait_until(120, \&visible_window);
ok $window, 'noctilog.exe shows its window';
system 'xdotool', 'windowfocus', '--sync', $window if $window;
system 'xdotool', 'key', '--clearmodifiers', 'ctrl+q';
ok wait_until(60, sub { !visible_window() }), 'Ctrl-Q closes it';
my $r = NativeTest::finish_prog($run);
is $r->{status}, 0, '... and the program ends with status 0' or diag $r->{err};

# The same diary text through both builds' noctilog-db.
write_script("$base/pass", "grey heron\n");
my $db = "$base/linux.db";
write_database("$base/seed.db", 'grey heron',
               { '20261214' => ['Tonight a heron stood in the rain', '', 3],
                 '20261215' => ["The heron flew north, caf\x{e9}", '', 5] }, {});
sub linux_tool { run_prog(prog => $linux_db, args => ['--passphrase-file', "$base/pass", @_],
                          env => { PATH => '/usr/bin:/bin', HOME => $base }, dir => $base) }
sub windows_tool { run_wine(exe => $tool, args => ['--passphrase-file', win_path("$base/pass"), @_],
                            env => \%env, dir => $base) }
my $text = linux_tool('dump', "$base/seed.db")->{out};
like $text, qr/heron flew north/, 'the Linux build dumps the seed diary';
write_script("$base/text", $text);
$r = linux_tool('load', "$base/text", $db);
is $r->{status}, 0, 'the Linux build writes a diary' or diag $r->{err};

$r = windows_tool('check', win_path($db));
is $r->{status}, 0, 'noctilog-db.exe check opens it' or diag $r->{err};
like crlf($r->{out}), qr/opens; 2 entries/, '... with both entries';
$r = windows_tool('dump', win_path($db));
is crlf($r->{out}), $text, 'noctilog-db.exe dumps the same text';
$r = windows_tool('load', win_path("$base/text"), win_path("$base/windows.db"));
is $r->{status}, 0, 'noctilog-db.exe writes a diary' or diag $r->{err};
is linux_tool('dump', "$base/windows.db")->{out}, $text, 'the Linux build reads the same entries from it';
$r = windows_tool('export', '--format', 'text', win_path("$base/windows.db"), win_path("$base/out.txt"));
is $r->{status}, 0, 'noctilog-db.exe exports' or diag $r->{err};
my $export = do { local (@ARGV, $/) = "$base/out.txt"; <> } // '';
like $export, qr/Tonight a heron stood in the rain(?s:.*)The heron flew north/, '... every entry, in date order';
$r = windows_tool('check', win_path("$base/none.db"));
is $r->{status}, 1, 'a missing diary: status 1';

diag sprintf 'noctilog.exe: %d bytes, noctilog-db.exe: %d bytes', -s $diary, -s $tool;
done_testing;
