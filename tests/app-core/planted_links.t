# Links and files planted under the names a save uses are never written
# through: by ourselves in a private directory (with the random part of
# the staging names forced, so that they are predictable), and by another
# user in a shared sticky directory that user owns.
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempdir);
use FindBin;
use POSIX ();
use Noctilog::Database qw(write_database read_database read_file_bytes database_text);

my $dir = tempdir(CLEANUP => 1);
my $tool = "$FindBin::Bin/../../app/script/noctilog-db";

sub spew { my ($f, $b) = @_; open my $fh, '>:raw', $f or die "$f: $!"; print {$fh} $b; close $fh }
sub diary { my ($text) = @_; return ({ '20090514' => [$text, '', 5] }, { $text => { '20090514' => 1 } }) }
sub text_in { my ($file) = @_; my ($d) = eval { read_database($file, 'pw') } or return undef; return $d->{20090514}[0] }

subtest 'our own names, planted as links to a file of ours' => sub {
    my $pid = $$;
    # [what is planted, the random parts the staging names get (a list
    #  used first, or one part always; none: the real ones), the error
    #  expected (none: the save succeeds)]
    my @cases = (
        [['.new'], undef, undef],
        [['.old'], undef, undef],
        [['.lock'], undef, qr/^unable to lock .*\.lock: Too many levels of symbolic links\n\z/],
        [[".new.$pid.guess"], 'guess', qr/^unable to open output file: .*\.new\.$pid\.guess: File exists\n\z/],
        [[".new.$pid.guess"], ['guess', 'fresh'], undef],
        [[".old.$pid.guess"], 'guess', qr/^unable to keep the previous version as .*\.old: File exists; nothing was written\n\z/],
        [[".old.$pid.guess"], ['guess', 'guess', 'fresh'], undef],
    );
    my $n = 0;
    for my $c (@cases) {
        my ($planted, $random, $error) = @$c;
        my $db = "$dir/own" . ++$n . '.db';
        my $victim = "$dir/victim$n";
        spew($victim, 'precious');
        write_database($db, 'pw', diary('before'));
        for (@$planted) { unlink "$db$_"; symlink $victim, "$db$_" or die "symlink: $!" }
        my $ok = do {
            no warnings 'redefine';
            my $real = \&Noctilog::SafeFile::_random_hex;
            my @names = ref $random ? @$random : ();
            local *Noctilog::SafeFile::_random_hex = sub { ref $random ? shift @names // $real->() : $random }
                if $random;
            eval { write_database($db, 'pw', diary('after')) };
        };
        my $label = "planted @$planted";
        if ($error) {
            ok !$ok, "$label: the save fails";
            like $@, $error, "$label: message";
            is text_in($db), 'before', "$label: the database is as it was";
        } else {
            ok $ok, "$label: the save succeeds" or diag $@;
            is text_in($db), 'after', "$label: the database holds the save";
            is text_in("$db.old"), 'before', "$label: .old the version before";
            ok !-l $db && !-l "$db.old", "$label: both are files, not links";
        }
        is read_file_bytes($victim), 'precious', "$label: the file the link points to is untouched";
        ok -l "$db$_" || /\.old$/, "$label: $_ is left alone" for @$planted;
    }
    # A pipe under the lock name does not make the save wait.
    my $db = "$dir/fifo.db";
    POSIX::mkfifo("$db.lock", 0600) or die "mkfifo: $!";
    ok !eval { write_database($db, 'pw', diary('x')); 1 }, 'a pipe as the lock file: refused';
    like $@, qr/is not a plain file of yours; nothing was written\n\z/, 'and said so';
};

subtest 'another user plants links in a shared sticky directory' => sub {
    plan skip_all => 'creating a second user needs root' unless $> == 0;
    plan skip_all => 'useradd is not installed' unless -x '/usr/sbin/useradd';
    my $user = sprintf 'nlt%05d%03d', $$ % 100000, int rand 1000;
    system('/usr/sbin/useradd', '--system', '--no-create-home', '--shell', '/usr/sbin/nologin', $user) == 0
        or plan skip_all => "useradd $user failed";
    my (undef, undef, $uid, $gid) = getpwnam $user;
    my $shared = tempdir('noctilog-shared-XXXXXX', DIR => '/tmp', CLEANUP => 1);
    chown $uid, $gid, $shared or die "chown: $!";
    chmod 01777, $shared or die "chmod: $!";
    my $ok = eval {
        my $victim = "$dir/my-notes";
        spew($victim, 'my own notes');
        spew("$dir/pass", "pw\n");
        # What the other user leaves there, as that user.
        my @plants = ('dreamdb.new', 'dreamdb.old', 'locked.lock');
        my $pid = fork // die "fork: $!";
        if (!$pid) {
            POSIX::setgid($gid) && POSIX::setuid($uid) or POSIX::_exit(2);
            symlink $victim, "$shared/$_" or POSIX::_exit(3) for @plants;
            POSIX::_exit(0);
        }
        waitpid $pid, 0;
        is $?, 0, "$user planted @plants";
        my $load = sub {
            my ($name, $text) = @_;
            spew("$dir/stdin", database_text(diary($text)));
            my $out = `perl $tool --passphrase-file $dir/pass load $shared/$name < $dir/stdin 2>&1`;
            return ($? >> 8, $out);
        };
        my ($rc, $out) = $load->('dreamdb', 'first');
        is $rc, 0, 'the first load succeeds' or diag $out;
        ($rc, $out) = $load->('dreamdb', 'second');
        is $rc, 0, 'and the second' or diag $out;
        is text_in("$shared/dreamdb"), 'second', 'the database holds the last load';
        is text_in("$shared/dreamdb.old"), 'first', '.old the one before';
        for my $f ('dreamdb', 'dreamdb.old') {
            my @st = lstat "$shared/$f";
            ok -f _ && $st[4] == $>, "$f is a plain file of ours";
        }
        ($rc, $out) = $load->('locked', 'x');
        is $rc, 1, 'a planted lock link stops the load';
        like $out, qr/^noctilog-db: .*locked: unable to lock .*: Too many levels of symbolic links\n\z/m, 'with one line';
        ok !-e "$shared/locked", 'nothing written';
        is read_file_bytes($victim), 'my own notes', 'the file the links point to is untouched';
        1;
    };
    my $err = $@;
    system('/usr/sbin/userdel', $user);
    die $err unless $ok;
};

done_testing;
