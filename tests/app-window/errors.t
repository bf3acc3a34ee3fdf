#!/usr/bin/perl
# Errors inside handlers go to the background-error report; the window
# stays usable and the database loaded stays as it was.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::RealBin/lib", "$FindBin::RealBin/../../app/lib";
use Test::More;
use WindowTest;
use Noctilog::Database qw(write_database);

start_xvfb();
my $home = tmp_home();
my $app = new_app();
my ($dream) = $app->text_areas;
my $mw = $app->mw;
answer($app, { title => qr/^Enter passphrase$/, fill => ['pw', 'pw'], button => 'OK' });
run_ok($app, 'new database', sub { $app->new_database });
$dream->insert('end', 'kept');
$app->mark_changed;

open my $fh, '>', "$home/plain.txt" or die;
print {$fh} "just some text, no database\n";
close $fh;

sub in_background {
    my ($code) = @_;
    my $errors = @{ $app->{errors} || [] };
    $mw->after(10, $code);
    for (1 .. 200) {
        $mw->update;
        last if @{ $app->{errors} || [] } > $errors;
        select undef, undef, undef, 0.02;
    }
    return $app->{errors}[$errors];
}

answer($app,
    { text => qr/save the current database/, button => 'No' },
    { title => qr/pass-phrase/, fill => ['pw'], button => 'OK' });
my $error = in_background(sub { $app->open_database("$home/plain.txt") });
like($error, qr/does not begin with "Salted__"/, 'a file that is no database is reported');
my ($report) = grep { $_->isa('Tk::Toplevel') && ($_->title // '') eq 'Noctilog error' } $mw->children;
ok($report, 'in a window of its own');
ok(!$mw->cget('-cursor'), 'the busy cursor is gone');
is($dream->get('1.0', 'end - 1 char'), 'kept', 'the database shown stays as it was');
ok($app->diary->is_changed, 'with its unsaved changes');

answer($app, { text => qr/save the current database/, button => 'No' });
$error = in_background(sub { $app->open_database("$home/missing.db") });
like($error, qr/^Unable to open input file/, 'a missing file is reported');

# The window still works: typing and saving.
type_into($app, $dream, 'exclam');
is($dream->get('1.0', 'end - 1 char'), 'kept!', 'typing still works');
answer($app, { title => qr/Save/, fill => ["$home/ok.db"], button => 'Save' });
ok(run_ok($app, 'save', sub { $app->save_button }), 'saving still works');

# Quitting with Save and then cancelling the chooser keeps the program.
answer($app, { title => qr/^Enter passphrase$/, fill => ['pw', 'pw'], button => 'OK' });
run_ok($app, 'another new database', sub { $app->new_database });
is($app->diary->file_name, '', 'which has no file yet');
answer($app, { title => qr/^Save changes\?$/, button => 'Save' },
    { title => qr/Save/, button => 'Cancel' });
run_ok($app, 'quit, Save, cancel the chooser', sub { $app->quit_button });
ok($app->diary->is_changed, 'the program keeps running with its changes');

# A date field text that is no date stops the calendar with "Bad ...".
$error = in_background(sub { $app->parse_calendar('no date at all 1999') });
like($error, qr/^Bad /, 'an unreadable date field text is reported');

# An intensity the diary does not know (from an older or damaged file) is
# a day in the neutral grey in the calendar, not an error.
my %odd = map { sprintf('202301%02d', $_ + 1) => ["day $_", '', (99, -3, 'very', undef, 5.5, 7)[$_]] } 0 .. 5;
write_database("$home/odd.db", 'pw', \%odd, {});
answer($app,
    { text => qr/save the current database/, button => 'No' },
    { title => qr/pass-phrase/, fill => ['pw'], button => 'OK' });
run_ok($app, 'open a diary of unknown intensities', sub { $app->open_database("$home/odd.db") });
my $o = $app->options;
my $day = $mw->Label;
for my $n (0 .. 5) {
    my $i = $odd{ sprintf '202301%02d', $n + 1 }[2] // 'none';
    ok(eval { $app->colour_calendar_day(-widget => $day, -date => [$n + 1, 1, 2023]); 1 }, "intensity $i: the day is drawn")
        or diag $@;
    is($day->cget('-background'), $o->{dreambg}[$n == 5 ? 7 : 0], "intensity $i: " . ($n == 5 ? 'its own colour' : 'in the neutral grey'));
}

done_testing;
