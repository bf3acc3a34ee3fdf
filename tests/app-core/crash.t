# A save killed at any moment leaves the database whole: it opens with the
# old or the new content, never with neither.
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempdir);
use POSIX ();
use Time::HiRes qw(time sleep);
use Noctilog::Database qw(read_database write_database);

my $dir = tempdir(CLEANUP => 1);
my $db = "$dir/crash.db";
my $rounds = 300;

sub content { my ($n) = @_; return ({ map { sprintf('2009%04d', 101 + $_) => ["round $n entry $_", '', 5] } 0 .. 40 }, { round => { "r$n" => 1 } }) }

write_database($db, 'pw', content(0));

sub save_in_child {
    my ($n) = @_;
    my $pid = fork // die "fork: $!";
    if (!$pid) {
        write_database($db, 'pw', content($n));
        POSIX::_exit(0);
    }
    return $pid;
}

# How long a forked save takes, to spread the kills over all of it.
my $t0 = time;
waitpid save_in_child(0), 0 for 1 .. 5;
my $span = (time - $t0) / 5 * 1.2;

my %seen;
my $expected_old = 0;
for my $round (1 .. $rounds) {
    my $pid = save_in_child($round);
    sleep(rand $span);
    kill 'KILL', $pid;
    waitpid $pid, 0;
    my ($dreams, $words) = eval { read_database($db, 'pw') };
    unless ($dreams) {
        fail("round $round: the database does not open: $@");
        last;
    }
    my ($tag) = keys %{ $words->{round} };
    if ($tag eq "r$expected_old") { $seen{old}++ }
    elsif ($tag eq "r$round") { $seen{new}++; $expected_old = $round }
    else { fail("round $round: unexpected content $tag"); last }
    is_deeply [$dreams, $words], [content($tag =~ s/^r//r)], "round $round: whole" if $round % 50 == 0;
}
ok $seen{old} && $seen{new}, "kills landed before and after the switch (old $seen{old}, new $seen{new})"
    or diag explain \%seen;

done_testing;
