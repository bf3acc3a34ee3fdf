# A cache directory damaged between runs does not break later starts for
# good: the next start works, or fails with one line and the one after works.
use strict;
use warnings;
use Test::More;
use FindBin;
use File::Find;
use lib "$FindBin::Bin/lib", "$FindBin::Bin/../packed/lib";
use PackedTest;
use StartPath;

my $dir = scratch();
my $program = greeting_program($dir, 'greet');

# Files under the cache whose base name is NAME.
sub cached {
    my ($cache, $name) = @_;
    my @found;
    find({ no_chdir => 1, wanted => sub { push @found, $_ if -f $_ && m{/\Q$name\E\z} } }, $cache);
    return @found;
}

# name, damage done to a filled cache directory (returns how many files it touched)
my @cases = (
    ['the host without its x bit', sub { chmod 0644, "$_[0]/greet" }],
    ['a zero-filled host of the right size', sub {
        my $file = "$_[0]/greet";
        spew($file, "\0" x -s $file, 0755);
        return 1;
    }],
    ['an emptied copy of the program\'s module', sub {
        my @files = cached($_[0], 'Greeting.pm');
        spew($_, '') for @files;
        return scalar @files;
    }],
    ['an emptied main script', sub {
        my @files = (cached($_[0], 'greet.pl'), cached($_[0], 'main.pl'));
        spew($_, '') for @files;
        return scalar @files;
    }],
    ['inc replaced by a file', sub {
        return 0 unless -d "$_[0]/inc";
        system('rm', '-rf', "$_[0]/inc");
        spew("$_[0]/inc", "not a directory\n");
        return 1;
    }],
);

my $n = 0;
for my $case (@cases) {
    my ($label, $damage) = @$case;
    my $base = "$dir/base" . ++$n;
    mkdir $base;
    my $first = run([$program, 'there'], env => { TMPDIR => $base }, timeout => 60);
    is("$first->{status} $first->{out}", "0 hello there\n", "$label: the first start fills the cache");
    my ($cache) = cache_dirs($base);
    ok($cache && $damage->($cache), "$label: done to the cache") or next;

    my $r = run([$program, 'there'], env => { TMPDIR => $base }, timeout => 60);
    my $good = $r->{status} == 0 && $r->{out} eq "hello there\n" && $r->{err} eq '';
    if (!$good) {
        is(join('; ', failure_problems($r, $program)), '', "$label: a failing start gives one line and status 2");
        $r = run([$program, 'there'], env => { TMPDIR => $base }, timeout => 60);
    }
    is("$r->{status} $r->{out}$r->{err}", "0 hello there\n", "$label: the cache is repaired");
}

done_testing;
