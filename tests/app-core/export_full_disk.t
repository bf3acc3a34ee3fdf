# An export onto a file system that runs out of space fails with the
# system's reason, leaves no part of the diary behind and replaces nothing.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/../../app/lib", "$FindBin::Bin/lib";
use Test::More;
use OwnMounts;

use File::Temp qw(tempdir);
use ExportDiary;
use Noctilog::Database qw(write_database read_file_bytes);

my $dir = tempdir(CLEANUP => 1);
my $full = tempdir(CLEANUP => 1);
system('mount', '-t', 'tmpfs', '-o', 'size=100k', 'tmpfs', $full) == 0
    or plan skip_all => 'cannot mount a tmpfs here';
$ENV{HOME} = $dir;
my $tool = "$FindBin::Bin/../../app/script/noctilog-db";
my ($dreams, $words) = make_diary();
write_database("$dir/diary.db", 'night owl', $dreams, $words);
open my $fh, '>', "$dir/pass" or die; print {$fh} "night owl\n"; close $fh;
open $fh, '>', "$full/old.html" or die; print {$fh} "the export before\n"; close $fh;

for my $case (['a new file', "$full/new.html", []], ['replacing an older export', "$full/old.html", ['--force']]) {
    my ($name, $out, $extra) = @$case;
    my $before = -e $out ? read_file_bytes($out) : undef;
    my $err = `perl $tool --passphrase-file $dir/pass export @$extra $dir/diary.db $out 2>&1 >/dev/null`;
    is $? >> 8, 1, "$name: the export fails";
    like $err, qr/^noctilog-db: unable to write \Q$out\E: No space left on device$/m, "$name: with the reason";
    is((-e $out ? read_file_bytes($out) : undef), $before, "$name: nothing replaced");
    opendir my $dh, $full or die;
    is_deeply [sort grep { !/^\.\.?\z/ } readdir $dh], ['old.html'], "$name: nothing left behind";
}

system('umount', $full);
done_testing;
