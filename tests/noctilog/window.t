#!/usr/bin/perl
# build/noctilog as a user meets it: one file, no Perl on the machine (the
# system's Perl is hidden), a real window under Xvfb driven only by real X
# input. A first start creates, writes and saves a diary; a second start in
# cache mode rewrites nothing, opens the diary with the passphrase and shows
# what was written; clean mode leaves no private directory behind.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::RealBin/../app-window/lib";
use Archive::Zip ();
use File::Find ();
use File::Temp qw(tempdir);
use POSIX ();
use Test::More;
use WindowTest qw(start_xvfb);
use MIME::Base64 qw(decode_base64);
use XInput qw(xdo settle window_named window_gone quit_diary type_new_passphrase type_passphrase);

my $root = "$FindBin::RealBin/../..";
my $noctilog = "$root/build/noctilog";
my $noctilog_db = "$root/build/noctilog-db";
my $no_perl = "$root/tests/packed/lib/no-perl-run";
-x $noctilog && -x $noctilog_db or BAIL_OUT('build/noctilog is not built (make build)');

start_xvfb();
my $home = tempdir(CLEANUP => 1);
my $tmp = "$home/tmp";
mkdir $tmp or die "mkdir $tmp: $!";
$ENV{HOME} = $home;
$ENV{TMPDIR} = $tmp;
delete @ENV{grep { /^KYX_/ } keys %ENV};
my $db = "$home/night.db";
my $passphrase = 'moon over water';

# Starts the packed diary with the system Perl hidden; returns its pid.
sub start_noctilog {
    my (%env) = @_;
    my $pid = fork // die "fork: $!";
    if ($pid == 0) {
        @ENV{keys %env} = values %env;
        open STDOUT, '>>', "$home/out.txt";
        open STDERR, '>&', \*STDOUT;
        chdir $home;
        exec($no_perl, $noctilog) or POSIX::_exit(127);
    }
    return $pid;
}

# Every file below a private directory, with its modification time.
sub private_files {
    my ($dir) = @_;
    my %seen;
    File::Find::find({ no_chdir => 1, wanted => sub {
        $seen{$File::Find::name} = (lstat $_)[9] if -f $_;
    } }, $dir);
    return \%seen;
}

sub private_dirs {
    my @dirs;
    for my $top (glob "$tmp/kyx-*") {
        opendir my $dh, $top or next;
        # .kyx-swept: when caches were last swept for ones long unused.
        push @dirs, grep { !/^\.\.?\z/ && $_ ne '.kyx-swept' } readdir $dh;
    }
    return sort @dirs;
}

# --- first start: a new diary -------------------------------------------------
my $pid = start_noctilog();
my $main = window_named('^Noctilog$');
ok($main, 'the packed diary opens its window with no Perl installed')
    or diag(`cat $home/out.txt`);
settle();
xdo('mousemove', '--window', $main, 400, 250, 'click', '1');
xdo('type', '--delay', '30', 'F');
ok(window_named('^Enter passphrase$'), 'the first key asks for a new passphrase');
settle();
type_new_passphrase($passphrase);
settle();
xdo('mousemove', '--window', $main, 400, 250, 'click', '1');
xdo('type', '--delay', '30', 'lying over the harbour');
xdo('key', 'ctrl+s');
ok(window_named('^Save the database as$'), 'Ctrl-S asks where to save');
settle();
xdo('key', 'End', ('BackSpace') x 10);
xdo('type', '--delay', '20', $db);
xdo('key', 'Return');
settle();
is(quit_diary($main, $pid), 0, 'quitting ends the packed program with status 0');
ok(-s $db, 'the diary file is written');
my @cache_dirs = private_dirs();
is(scalar @cache_dirs, 1, 'the first start made one cache directory') or diag("@cache_dirs");
my ($cache) = glob "$tmp/kyx-*/cache-*";

# The backup tool, packed too, opens what the window wrote.
my $pass_file = "$home/pass.txt";
open my $pf, '>', $pass_file or die $!;
print $pf "$passphrase\n";
close $pf;
my $check = `$no_perl $noctilog_db --passphrase-file $pass_file check $db 2>&1`;
is($?, 0, 'packed noctilog-db opens the diary') or diag($check);
like($check, qr/\b1 entr/, 'and finds the one entry');
my $dump = `$no_perl $noctilog_db --passphrase-file $pass_file dump $db 2>&1`;
like($dump, qr/Flying over the harbour/, 'holding what was typed');
# Every export format: their writers load only when used, and must be
# packed all the same.
for my $format (qw(html markdown json text)) {
    my $out = "$home/export.$format";
    my $said = `$no_perl $noctilog_db --passphrase-file $pass_file export --format $format $db $out 2>&1`;
    is($?, 0, "packed noctilog-db exports $format") or diag($said);
    like((do { local (@ARGV, $/) = $out; <> } // ''), qr/Flying over the harbour/, "... with the entry");
}

# --- second start: cache mode reuses everything ---------------------------------
my $before = private_files($cache);
ok(scalar(grep { m{/inc/} } keys %$before), 'the archive was unpacked under "inc"');
# Every module the diary's sources require by name where it is first used
# (a search, the tag list, an export, a picture) is in the file, though not
# unpacked at the first start. Windows-only modules are not packed here.
my %member = map { ($_ => 1) } Archive::Zip->new($noctilog)->memberNames;
my %required;
File::Find::find({ no_chdir => 1, wanted => sub {
    return unless -f $_ && /\.(?:pm|pl)\z|\/script\/[^\/]+\z/;
    open my $src, '<', $_ or die "$_: $!";
    my $text = do { local $/; <$src> } // '';
    $required{$1} = 1 while $text =~ /\brequire\s+([A-Z][\w:]*)\s*[;\s]/g;
} }, "$root/app/lib", "$root/app/script");
my @missing = grep { !$member{"lib/$_"} } map { (my $f = "$_.pm") =~ s{::}{/}g; $f } grep { !/^Win32/ } sort keys %required;
ok(scalar(keys %required) > 10, 'the sources were read for what they require');
is_deeply(\@missing, [], 'the modules loaded at first use are packed') or diag("missing: @missing");

$pid = start_noctilog();
$main = window_named('^Noctilog$');
ok($main, 'the second start opens its window');
ok(window_named('^Please enter your pass-phrase$'), 'the saved diary is offered, asking its passphrase');
settle();
type_passphrase($passphrase);
settle();
# Select the dream text and read it back through the X selection.
xdo('mousemove', '--window', $main, 400, 250, 'click', '1');
xdo('key', 'ctrl+slash');
settle();
my $shown = `xclip -o -selection primary 2>/dev/null`;
like($shown, qr/Flying over the harbour/, 'the second start shows the saved entry');
is(quit_diary($main, $pid), 0, 'and quits with status 0');

my $after = private_files($cache);
my @changed = grep { !exists $before->{$_} || $before->{$_} != $after->{$_} } sort keys %$after;
is_deeply(\@changed, [], 'the second start wrote nothing into the cache directory');

# --- a picture: what reads it waits in the file until then ------------------
my $magick = "$cache/inc/lib/Image/Magick.pm";
ok(!-e $magick, 'Image::Magick is not unpacked before a picture needs it');
my $png = "$home/moon.png";
open my $pngfh, '>:raw', $png or die "$png: $!";
print $pngfh decode_base64('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==');
close $pngfh;
$pid = start_noctilog();
$main = window_named('^Noctilog$');
ok(window_named('^Please enter your pass-phrase$'), 'a third start offers the diary');
settle();
type_passphrase($passphrase);
ok(window_gone('pass-phrase'), 'which opens');
settle();
xdo('mousemove', '--window', $main, 400, 250, 'click', '1');
xdo('key', 'ctrl+End', 'alt+i', 'a');
ok(window_named('^Select image file$'), 'Images > Add image from file asks for a file');
settle();
xdo('type', '--delay', '20', $png);
xdo('key', 'Return');
ok(window_gone('^Select image file$'), 'the file is taken');
is(quit_diary($main, $pid), 0, 'quitting saves the entry with its picture');
ok(-s $magick, 'Image::Magick was unpacked when the picture asked for it');
$dump = `$no_perl $noctilog_db --passphrase-file $pass_file dump $db 2>&1`;
like($dump, qr{<tag>image<tag>/9j/}, 'the picture is stored, as JPEG');
like($dump, qr/Flying over the harbour/, 'beside the words written before');

# --- clean mode -----------------------------------------------------------------
$pid = start_noctilog(KYX_GLOBAL_CLEAN => 1);
$main = window_named('^Noctilog$');
ok($main, 'clean mode opens the window') or diag(`cat $home/out.txt`);
ok(window_named('^Please enter your pass-phrase$'), 'and offers the diary');
settle();
type_passphrase($passphrase);
ok(window_gone('pass-phrase'), 'which opens');
settle();
is(quit_diary($main, $pid), 0, 'clean mode quits with status 0');
my @temp_dirs = grep { /^temp-/ } private_dirs();
is_deeply(\@temp_dirs, [], 'clean mode leaves no private directory behind');

done_testing;
