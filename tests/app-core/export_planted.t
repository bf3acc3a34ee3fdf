# Another user plants a link under the name an export is to take, in a
# shared sticky directory: the export never writes through it. Without
# --force it refuses; with --force the name becomes a file of our own and
# the file the link pointed at is untouched.
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempdir);
use FindBin;
use POSIX ();
use Noctilog::Database qw(write_database read_file_bytes);

plan skip_all => 'creating a second user needs root' unless $> == 0;
plan skip_all => 'useradd is not installed' unless -x '/usr/sbin/useradd';

sub spew { my ($f, $b) = @_; open my $fh, '>:raw', $f or die "$f: $!"; print {$fh} $b; close $fh }

my $dir = tempdir(CLEANUP => 1);
$ENV{HOME} = $dir;
my $tool = "$FindBin::Bin/../../app/script/noctilog-db";
write_database("$dir/diary.db", 'pw', { '20240101' => ['a secret dream', '', 5] }, {});
spew("$dir/pass", "pw\n");
my $victim = "$dir/my-notes";
spew($victim, 'my own notes');

my $user = sprintf 'nle%05d%03d', $$ % 100000, int rand 1000;
system('/usr/sbin/useradd', '--system', '--no-create-home', '--shell', '/usr/sbin/nologin', $user) == 0
    or plan skip_all => "useradd $user failed";
my $ok = eval {
    my (undef, undef, $uid, $gid) = getpwnam $user;
    my $shared = tempdir('noctilog-shared-XXXXXX', DIR => '/tmp', CLEANUP => 1);
    chown $uid, $gid, $shared or die "chown: $!";
    chmod 01777, $shared or die "chmod: $!";
    my $pid = fork // die "fork: $!";
    if (!$pid) {
        POSIX::setgid($gid) && POSIX::setuid($uid) or POSIX::_exit(2);
        symlink $victim, "$shared/dreams.html" or POSIX::_exit(3);
        POSIX::_exit(0);
    }
    waitpid $pid, 0;
    is $?, 0, "$user planted dreams.html";
    my $out = `perl $tool --passphrase-file $dir/pass export $dir/diary.db $shared/dreams.html 2>&1`;
    is $? >> 8, 1, 'the export refuses the name';
    like $out, qr/^noctilog-db: \Q$shared\E\/dreams\.html already exists; nothing was written$/m, 'and says why';
    ok -l "$shared/dreams.html", 'the link is left as it was';
    # --force replaces a regular file only: the planted link stays, and
    # neither it nor the file it points at gets the diary.
    $out = `perl $tool --passphrase-file $dir/pass export --force $dir/diary.db $shared/dreams.html 2>&1`;
    is $? >> 8, 1, 'with --force it is refused too';
    like $out, qr/^noctilog-db: \Q$shared\E\/dreams\.html is not a regular file; nothing was written$/m, 'and says why';
    ok -l "$shared/dreams.html", 'the link is still there';
    is read_file_bytes($victim), 'my own notes', 'the file the link pointed at is untouched';
    opendir my $dh, $shared or die;
    is_deeply [sort grep { !/^\.\.?\z/ } readdir $dh], ['dreams.html'], 'and nothing else is left there';
    1;
};
my $err = $@;
system('/usr/sbin/userdel', $user);
die $err unless $ok;
done_testing;
