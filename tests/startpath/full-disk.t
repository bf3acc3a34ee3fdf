# A first start on a nearly full temporary filesystem (a small tmpfs as
# TMPDIR) either runs correctly or fails with status 2 and the system's
# "No space left on device" in one line; it leaves nothing partial or
# staged behind, never falls back to the system's modules, never exits 0
# having done nothing, and once there is room the next start is good.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib", "$FindBin::Bin/../packed/lib";
use StartPath;
BEGIN { private_mounts() }
use Test::More;
use File::Find;
use PackedTest;

my $dir = scratch();
my $script = spew("$dir/own.pl", <<'EOS');
use strict;
use warnings;
use File::Spec;
my @system = grep { !ref && m{\A(?:/usr/|/etc/perl)} } values %INC;
print "hello @ARGV, modules from ", (@system ? "the system: @system" : 'our own'), "\n";
EOS
my $program = pack_script($script, "$dir/own");
my $clean = pack_script($script, "$dir/own-clean", '--clean');
my $good = "hello there, modules from our own\n";

# Every file under a directory, with its content.
sub files_under {
    my ($top) = @_;
    my %files;
    find({ no_chdir => 1, wanted => sub {
        return if -d $_ && !-l $_;
        (my $rel = $_) =~ s{\A\Q$top\E/}{};
        $files{$rel} = -l $_ ? 'link ' . readlink($_) : slurp($_);
    } }, $top);
    return \%files;
}

sub used_bytes {
    my ($mnt) = @_;
    my ($used) = `df -B1 --output=used $mnt` =~ /(\d+)\s*\z/ or die "df $mnt failed\n";
    return $used;
}

# The cache two good first starts leave: what any start may leave behind.
# Files whose content differs between the two (markers naming their
# file's inode, say, or the time of use) are compared by name only.
my (%reference, $needed);
for my $side (1, 2) {
    my $mnt = mount_tmpfs("$dir/reference$side", 'size=64m');
    my $first = run([$program, 'there'], env => { TMPDIR => $mnt }, timeout => 60);
    is("$first->{status} $first->{out}$first->{err}", "0 $good", "a first start with room to spare ($side)");
    $reference{$side} = files_under($mnt);
    $needed = used_bytes($mnt);
}
my $reference = $reference{1};
# The use records hold the time of the run.
my %volatile = map { $_ => 1 }
    grep { ($reference{2}{$_} // '') ne $reference->{$_} || m{(?:\A|/)\.kyx-(?:use|swept)\z} } keys %$reference;
note "a first start writes $needed bytes";

my @sizes = (64 * 1024, 512 * 1024, 2 * 1024 * 1024, int($needed * 0.75), $needed - 256 * 1024, $needed - 32 * 1024);
for my $size (@sizes) {
    my $label = sprintf '%d KiB free', $size / 1024;
    my $mnt = mount_tmpfs("$dir/small", sprintf('size=%dk', $size / 1024));
    my $r = run([$program, 'there'], env => { TMPDIR => $mnt }, timeout => 60);
    if ($r->{status} == 0) {
        is("$r->{out}$r->{err}", $good, "$label: a start that succeeds runs correctly from its own modules");
    } else {
        is(join('; ', failure_problems($r, undef)), '', "$label: a failed start gives one line and status 2");
        like($r->{err}, qr/No space left on device/, "$label: with the system's reason");
    }

    my $left = files_under($mnt);
    my @stray = grep { !exists $reference->{$_} } sort keys %$left;
    my @partial = grep { exists $reference->{$_} && !$volatile{$_} && $left->{$_} ne $reference->{$_} } sort keys %$left;
    is(join(' ', @stray), '', "$label: no staging or stray files left behind");
    is(join(' ', @partial), '', "$label: nothing partial kept under a final name");

    # Clean mode: a directory of the run's own, which goes with the run (or,
    # left by a failed one, with the next run).
    my $c = run([$clean, 'there'], env => { TMPDIR => $mnt }, timeout => 60);
    if ($c->{status} == 0) {
        is("$c->{out}$c->{err}", $good, "$label, clean mode: a start that succeeds runs correctly");
    } else {
        is(join('; ', failure_problems($c, undef)), '', "$label, clean mode: a failed start gives one line and status 2");
    }

    system('mount', '-o', 'remount,size=64m', $mnt) == 0 or die "remount failed\n";
    my $again = run([$program, 'there'], env => { TMPDIR => $mnt }, timeout => 60);
    is("$again->{status} $again->{out}$again->{err}", "0 $good", "$label: with room again, the next start is good");
    $c = run([$clean, 'there'], env => { TMPDIR => $mnt }, timeout => 60);
    is("$c->{status} $c->{out}$c->{err}", "0 $good", "$label, clean mode: with room again, the next start is good");
    is(join(' ', glob("$mnt/kyx-*/temp-*")), '', "$label, clean mode: and no run's directory is left");
    system('umount', $mnt) == 0 or die "umount $mnt failed\n";
}

# The packed noctilog-db loading a database: it either writes the database
# and says so, or fails and writes nothing; it never reports a load it did
# not do.
SKIP: {
    my $tool = "$PackedTest::BUILD/noctilog-db";
    skip "no $tool: run 'make build-noctilog'", 1 unless -x $tool;
    spew("$dir/pass", "night owl\n");
    my $made = run(['perl', "-I$ROOT/app/lib", '-MNoctilog::Database=write_database', '-e',
                    'write_database($ARGV[0], "night owl", { 20240101 => ["flew over the sea", "", 3] }, {})', "$dir/diary.db"]);
    is($made->{status}, 0, 'a small diary database') or diag $made->{err};
    my $roomy = mount_tmpfs("$dir/roomy", 'size=64m');
    my $dump = run([$tool, '--passphrase-file', "$dir/pass", 'dump', "$dir/diary.db"], env => { TMPDIR => $roomy }, timeout => 60);
    is($dump->{status}, 0, 'noctilog-db dumps it') or diag $dump->{err};
    spew("$dir/diary.txt", $dump->{out});
    my $load = sub {
        my ($db, $tmp) = @_;
        return run(['sh', '-c', 'exec "$0" "$@" < "$DIARY_TEXT"', $tool, '--passphrase-file', "$dir/pass", 'load', $db],
                   env => { TMPDIR => $tmp, DIARY_TEXT => "$dir/diary.txt" }, timeout => 60);
    };
    my $n = 0;
    for my $size_k (64, 1024, 4096, 8192) {
        my $label = "noctilog-db load, $size_k KiB free";
        my $db = "$dir/copy" . ++$n . '.db';
        my $mnt = mount_tmpfs("$dir/small-db", "size=${size_k}k");
        my $r = $load->($db, $mnt);
        if ($r->{status} == 0) {
            ok(-s $db, "$label: reports success and has written the database");
        } else {
            is(join('; ', failure_problems($r, undef)), '', "$label: a failed start gives one line and status 2");
            ok(!-e $db, "$label: and writes no database");
        }
        system('mount', '-o', 'remount,size=64m', $mnt) == 0 or die "remount failed\n";
        unlink $db;
        $r = $load->($db, $mnt);
        ok($r->{status} == 0 && -s $db, "$label: with room again, the load is done") or diag $r->{err};
        system('umount', $mnt) == 0 or die "umount $mnt failed\n";
    }
}

done_testing;
