#!/usr/bin/perl
# KYX::Staging: a file appears whole under its name or not at all, never
# through a planted link, and what dead writers staged is swept.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use KYXTestKit;
use Test::More;
use File::Temp qw(tempdir);
use KYX::Staging;

my $dir = tempdir(CLEANUP => 1);
sub entries { opendir my $dh, $dir or die; return sort grep { !/^\.\.?$/ } readdir $dh }
sub clear { unlink map { "$dir/$_" } entries() }

umask 022;
my @cases = (
    # label, setup, bytes, options, expected content (undef: refused), error
    ['a string', sub { }, "text\n", [], "text\n"],
    ['by a writer', sub { }, sub { print { $_[0] } "from a writer" }, [], 'from a writer'],
    ['over an older file', sub { spew("$dir/f", 'old') }, 'new', [], 'new'],
    ['a writer that fails keeps the older file', sub { spew("$dir/f", 'old') },
        sub { print { $_[0] } 'half'; die "broken pipe\n" }, [], undef, qr/\Acannot write \Q$dir\E\/f: broken pipe\n\z/],
    ['a writer that says false', sub { }, sub { 0 }, [], undef, qr/\Acannot write \Q$dir\E\/f: not written whole\n\z/],
    ['synced', sub { }, 'durable', [sync => 1], 'durable'],
);
for my $case (@cases) {
    my ($label, $setup, $bytes, $opt, $want, $error) = @$case;
    clear();
    $setup->();
    my $before = slurp("$dir/f");
    my $ok = eval { KYX::Staging::write_file("$dir/f", $bytes, @$opt); 1 };
    if (defined $want) {
        ok $ok, "$label: written" or diag $@;
        is slurp("$dir/f"), $want, "$label: content";
    }
    else {
        like $@, $error, "$label: one line saying why";
        is slurp("$dir/f"), $before, "$label: the target is as it was";
    }
    is_deeply [ entries() ], [ defined $before || defined $want ? 'f' : () ], "$label: no staged file left";
}

subtest 'mode' => sub {
    clear();
    umask 077;
    KYX::Staging::write_file("$dir/lib.so", 'x', mode => 0755);
    umask 022;
    is sprintf('%o', (stat "$dir/lib.so")[2] & 07777), '755', 'the mode asked for, whatever the umask';
};

subtest 'a planted link is replaced, never written through' => sub {
    clear();
    my $victim = "$dir/../victim-$$";
    spew($victim, 'precious');
    symlink $victim, "$dir/f" or die;
    KYX::Staging::write_file("$dir/f", 'mine');
    ok !-l "$dir/f", 'the name is a file of ours now';
    is slurp("$dir/f"), 'mine', 'with our content';
    is slurp($victim), 'precious', 'the link target is untouched';
    unlink $victim;
};

subtest 'stepwise, read back through the same handle' => sub {
    clear();
    my $new = KYX::Staging->create("$dir/run.pl");
    print { $new->handle } "print 1;\n";
    ok !-e "$dir/run.pl", 'not there before commit';
    $new->commit;
    seek $new->handle, 0, 0;
    is readline($new->handle), "print 1;\n", 'readable after commit';
    my $dropped = KYX::Staging->create("$dir/dropped");
    undef $dropped;
    is_deeply [ entries() ], ['run.pl'], 'a file let go uncommitted leaves nothing';
};

subtest 'a full disk' => sub {
    plan skip_all => 'needs root for a private tmpfs (unshare -m)' if $> != 0;
    my $scratch = tempdir(CLEANUP => 1);
    my $small = "$scratch/small";
    mkdir $small or die;
    # A tmpfs of 64 KiB that only the child sees; it tells what it saw.
    my $child = <<'PERL';
use KYX::Staging;
my ($small) = @ARGV;
system('mount', '-t', 'tmpfs', '-o', 'size=64k', 'kyx-test', $small) == 0 or die "mount failed\n";
print eval { KYX::Staging::write_file("$small/big", 'x' x 200_000); "written\n" } // $@;
opendir my $dh, $small or die;
print join(',', grep { !/^\.\.?$/ } readdir $dh), "|\n";
PERL
    spew("$scratch/child.pl", $child);
    my $r = run_perl(args => ['-e', 'exec "unshare", "-m", "--propagation", "private", "--", $^X, @ARGV',
                              "-I$LIB", "$scratch/child.pl", $small]);
    is $r->{out}, "cannot write $small/big: No space left on device\n|\n",
        'one line saying why, and nothing left behind' or diag $r->{err};
};

subtest 'leftovers of processes that are gone are swept' => sub {
    clear();
    my $dead = fork // die;
    exit 0 unless $dead;
    waitpid $dead, 0;
    my @dead = ("f.$dead.17.tmp", "inc.$dead.99.tmp", "inc.$dead.old");
    my @kept = ("f.$$.5.tmp", "g.1.2.tmp", 'inc', 'notes.tmp', 'a.tmp.old');
    for my $name (@dead, @kept) {
        $name =~ /^inc/ ? mkdir "$dir/$name" : spew("$dir/$name", '');
    }
    spew("$dir/inc.$dead.99.tmp/inner", '');
    KYX::Staging::remove_leftovers($dir);
    is_deeply [ entries() ], [ sort @kept ], "only a dead process's staged files and trees go";
};


done_testing;
