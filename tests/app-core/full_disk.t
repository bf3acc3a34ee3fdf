# Saves on a file system that runs out of space: the save fails with the
# system's reason, the database and its .old stay as they were and still
# open, and no staging file is left. The test runs itself again in a
# mount namespace of its own, where it mounts a small tmpfs.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/../../app/lib", "$FindBin::Bin/lib";
use Test::More;
use OwnMounts;

use Errno qw(EPERM);
use File::Temp qw(tempdir);
use Noctilog::Database qw(write_database read_database read_file_bytes);
use Noctilog::Options;

my $dir = tempdir(CLEANUP => 1);
system('mount', '-t', 'tmpfs', '-o', 'size=200k', 'tmpfs', $dir) == 0
    or plan skip_all => 'cannot mount a tmpfs here';

sub spew { my ($f, $b) = @_; open my $fh, '>:raw', $f or die "$f: $!"; print {$fh} $b; close $fh }
# Random bytes do not compress: a diary of about $kb kilobytes on disk.
sub diary {
    my ($tag, $kb) = @_;
    my $noise = join '', map { chr int rand 256 } 1 .. $kb * 1024;
    return ({ '20090514' => [$tag, $noise, 5] }, { $tag => { '20090514' => 1 } });
}
sub tag_in { my ($file) = @_; my ($d) = eval { read_database($file, 'pw') } or return "unreadable: $@"; return $d->{20090514}[0] }
sub leftovers { my ($db) = @_; return [grep { !/\.lock\z/ } glob "$db.new* $db.old.*"] }

subtest 'the new file does not fit' => sub {
    my $db = "$dir/full.db";
    write_database($db, 'pw', diary('first', 30));
    write_database($db, 'pw', diary('second', 30));
    my ($now, $old) = (read_file_bytes($db), read_file_bytes("$db.old"));
    ok !eval { write_database($db, 'pw', diary('too big', 170)); 1 }, 'the save fails';
    like $@, qr/^unable to write output file: \Q$db\E\.new\.\d+\.[0-9a-f]+: No space left on device\n\z/, 'with the reason';
    is read_file_bytes($db), $now, 'the database is untouched';
    is read_file_bytes("$db.old"), $old, '.old is untouched';
    is tag_in($db), 'second', 'the database opens';
    is tag_in("$db.old"), 'first', 'and so does .old';
    is_deeply leftovers($db), [], 'no staging file left';
    ok write_database($db, 'pw', diary('third', 30)), 'a save that fits works again';
    is tag_in("$db.old"), 'second', 'keeping the version before';
    unlink $db, "$db.old", "$db.lock";
};

subtest 'the copy kept as .old does not fit' => sub {
    my $db = "$dir/copy.db";
    write_database($db, 'pw', diary('first', 70));
    my $now = read_file_bytes($db);
    # A file system without hard links: .old has to be a copy.
    no warnings 'redefine';
    local *Noctilog::Database::second_name = sub { $! = EPERM; return undef };
    ok !eval { write_database($db, 'pw', diary('second', 70)); 1 }, 'the save fails';
    like $@, qr/^unable to keep the previous version as \Q$db\E\.old: No space left on device; nothing was written\n\z/,
        'with the reason';
    is read_file_bytes($db), $now, 'the database is untouched';
    ok !-e "$db.old", 'no partial .old';
    is_deeply leftovers($db), [], 'no staging file left';
    unlink $db, "$db.lock";
    write_database($db, 'pw', diary('small', 20));
    ok write_database($db, 'pw', diary('small again', 20)), 'with room, the copy is made';
    is tag_in("$db.old"), 'small', 'and holds the version before';
    unlink $db, "$db.old", "$db.lock";
};

subtest 'the options do not fit' => sub {
    local $ENV{HOME} = $dir;
    my $file = "$dir/.diarydb";
    my $o = Noctilog::Options->new;
    $o->load();
    my $before = read_file_bytes($file);
    my $free = 4096 * (`stat -f -c %a $dir` + 0);
    spew("$dir/filler", 'x' x ($free - 1024));
    $o->{bgcolor} = 'red';
    ok !eval { $o->save(); 1 }, 'the save fails';
    is $@, "unable to save the options in $file: No space left on device\n", 'with the reason';
    is read_file_bytes($file), $before, 'the file is as it was';
    is $o->{bgcolor}, 'red', 'the change stays in memory';
    is_deeply [glob "$file.new*"], [], 'no staging file left';
    unlink "$dir/filler";
};

system('umount', $dir);
done_testing;
