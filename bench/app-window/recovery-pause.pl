#!/usr/bin/perl
# How long typing stops while the recovery copy of the ten-year diary is
# written, both ways in one run: written in place (as before) against the
# window's own writer, which forks a child and returns (the pause is only
# until the fork returns; the test's waiting for the child is not counted).
# Usage: perl bench/app-window/recovery-pause.pl DIARY PASSPHRASE-FILE [RUNS]
use strict;
use warnings;
use FindBin;
use lib "$FindBin::RealBin/../../app/lib";
use Time::HiRes qw(time);
use File::Temp qw(tempdir);
use POSIX ();
use Noctilog::Database qw(read_database);
use Noctilog::Recovery qw(write_recovery);

my ($diary, $pass_file, $runs) = @ARGV;
die "usage: $0 DIARY PASSPHRASE-FILE [RUNS]\n" unless $diary && $pass_file;
$runs ||= 5;
open my $pf, '<', $pass_file or die "$pass_file: $!\n";
chomp(my $pass = <$pf>);
my ($dreams, $words) = read_database($diary, $pass);
my $copy_of = tempdir(CLEANUP => 1) . '/ten-years.db';

my (@in_place, @forked);
for (1 .. $runs) {
    my $t = time;
    write_recovery($copy_of, $pass, $dreams, $words);
    push @in_place, time - $t;
    $t = time;
    my $pid = fork // die "fork: $!\n";
    if ($pid == 0) {
        write_recovery($copy_of, $pass, $dreams, $words);
        POSIX::_exit(0);
    }
    push @forked, time - $t;
    waitpid $pid, 0;
}
my $mean = sub { my $s = 0; $s += $_ for @_; 1000 * $s / @_ };
printf "pause while the copy is written, %d entries, mean of %d: in place %.1f ms, by a child %.1f ms\n",
    scalar keys %$dreams, $runs, $mean->(@in_place), $mean->(@forked);
