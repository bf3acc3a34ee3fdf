#!/usr/bin/perl
# The recovery copy is written by a child process while the window goes on:
# it lands 0600 and readable with the diary's passphrase, changes made while
# it is being written follow in a second copy, and a save made while a copy
# is still being written leaves no copy behind, early or late.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::RealBin/lib", "$FindBin::RealBin/../../app/lib";
use Test::More;
use WindowTest;
use Noctilog::Recovery qw(read_recovery);
use Noctilog::TaggedText qw(tagged_text_runs);

start_xvfb();
my $home = tmp_home();
my $db = "$home/night.db";
my $copy = "$db.recover";

my $app = new_app();
my ($dream) = $app->text_areas;
answer($app, { title => qr/^Enter passphrase$/, fill => ['pw', 'pw'], button => 'OK' });
run_ok($app, 'new database', sub { $app->new_database });
type_into($app, $dream, qw(o w l));
answer($app, { title => qr/Save/, fill => [$db], button => 'Save' });
run_ok($app, 'save', sub { $app->save_button });

# Waits, running the window, until the status line says the copy was kept.
sub copy_kept {
    for (1 .. 300) {
        pump($app);
        return 1 if !$app->{recovery_child} && $app->{w}{status}->cget('-text') =~ /^Recovery copy kept/;
        select undef, undef, undef, 0.02;
    }
    return 0;
}
sub copy_text {
    my ($dreams) = eval { read_recovery($copy, 'pw') };
    return join '|', map { join '', tagged_text_runs($dreams->{$_}[0]) } sort keys %{ $dreams || {} };
}

type_into($app, $dream, qw(space m o t h));
ok($app->write_recovery_now, 'the copy is started');
ok($app->{recovery_child}, 'by a child process');
type_into($app, $dream, qw(space f o x));
ok($app->write_recovery_now, 'a second write while the first runs is taken');
ok(copy_kept(), 'the status line says the copy was kept');
is(copy_text(), 'owl moth fox', 'the copy holds the changes made while the first was written');
is((stat $copy)[2] & 07777, 0600, 'only its owner can read it');

type_into($app, $dream, qw(space r a i n));
$app->write_recovery_now;
ok($app->{recovery_child}, 'a copy is being written');
run_ok($app, 'a save at once', sub { $app->save_button });
ok(!$app->{recovery_child}, 'the save waited for it');
ok(!-e $copy, 'and removed it');
pump($app) for 1 .. 20;
ok(!-e $copy, 'no copy lands afterwards');
done_testing;
