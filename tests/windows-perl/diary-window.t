#!/usr/bin/perl
# The diary from the source tree under the Windows Perl, with wine and a
# private Xvfb: its window shows, the first start writes the options under
# %APPDATA%\Noctilog with Windows line ends (nothing in the current
# directory), --help names that file, and Ctrl-Q ends it.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use POSIX qw(WNOHANG);
use WindowsPerlTest;

my $tree = $ENV{KYX_WINDOWS_PERL} or plan skip_all => 'KYX_WINDOWS_PERL is not set';
my $scratch = $ENV{KYX_TEST_SCRATCH} or die "KYX_TEST_SCRATCH is not set\n";
plan skip_all => 'no Tk in the Windows Perl (tools/windows-modules/build.sh)' unless -d "$tree/site/lib/Tk";

# Every wine program of the test sees the display: wine takes its graphics
# driver for the session from the first.
local $ENV{DISPLAY} = start_xvfb();
my $app = "$FindBin::Bin/../../app";
my $perl = "$tree/bin/perl.exe";
# The output of a command run without a shell, CR LF as LF, no last newline.
sub output_of {
    my @cmd = @_;
    my $pid = open(my $fh, '-|') // die "fork: $!\n";
    if (!$pid) { open STDERR, '>', '/dev/null'; exec @cmd; exit 127 }
    my $out = do { local $/; <$fh> } // '';
    close $fh;
    $out =~ s/\r\n/\n/g;
    chomp $out;
    return $out;
}

# Where the diary's own code says the options go, as a Linux path.
my $options = output_of('wine', $perl, '-I' . windows_path("$app/lib"), '-MNoctilog::Options',
    '-e', 'print Noctilog::Options::options_file()');
like $options, qr/\\AppData\\Roaming\\Noctilog\\dream-options\.txt\z/i, "options under %APPDATA%: $options";
my $help = output_of('wine', $perl, windows_path("$app/script/diary.pl"), '--help');
like $help, qr/Settings are kept in \Q$options\E\./, '--help names that file';
my $options_unix = output_of('winepath', '-u', $options);
unlink $options_unix;

my $cwd = "$scratch/diary-cwd";
mkdir $cwd or die "$cwd: $!\n";
my $pid = fork // die "fork: $!";
if (!$pid) {
    chdir $cwd or die;
    open STDOUT, '>', "$scratch/diary.out";
    open STDERR, '>&', \*STDOUT;
    exec 'wine', $perl, windows_path("$app/script/diary.pl");
    exit 127;
}
my $window = wait_until(120, sub { output_of('xdotool', 'search', '--name', '^Noctilog$') });
ok $window, 'the diary window shows' or diag `cat $scratch/diary.out`;
ok wait_until(30, sub { -s $options_unix }), 'the first start wrote the options file';
my $text = do { local (@ARGV, $/) = $options_unix; <> } // '';
like $text, qr/\A%main::dream_options = \(\r\n/, 'in the dump notation, with CR LF ends';
unlike $text, qr/(?<!\r)\n/, 'every line';
ok !-e "$cwd/dream-options.txt", 'nothing written in the current directory';

if ($window) {
    ($window) = split /\n/, $window;
    system 'xdotool', 'windowfocus', $window;
    system 'xdotool', 'key', '--clearmodifiers', 'ctrl+q';
}
my $ended = wait_until(60, sub { waitpid($pid, WNOHANG) == $pid });
ok $ended, 'Ctrl-Q ends the diary';
is $? >> 8, 0, 'with status 0' if $ended;
unless ($ended) { kill 'KILL', $pid; waitpid $pid, 0 }
done_testing;
