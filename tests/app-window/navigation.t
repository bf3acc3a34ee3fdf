#!/usr/bin/perl
# Moving between entries: the date field's keys and calendar, the scale,
# "Go to date", "New Dream" and deletion, with edits written back to the
# entry they were made in.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::RealBin/lib", "$FindBin::RealBin/../../app/lib";
use Test::More;
use POSIX qw(strftime);
use WindowTest;
use Noctilog::Dates qw(todays_date);
use Noctilog::TaggedText qw(tagged_text_runs);

start_xvfb();
tmp_home();
my $app = new_app();
my ($dream, $interp) = $app->text_areas;
my $w = $app->{w};

answer($app, { title => qr/^Enter passphrase$/, fill => ['pw', 'pw'], button => 'OK' });
run_ok($app, 'the space bar at first start', sub { type_into($app, $dream, 'space') });
is_deeply($app->diary->dates, [todays_date()], 'a new database holds today');
is($dream->get('1.0', 'end - 1 char'), '', 'the space bar leaves the new entry empty');

# The date field's keys: five days back, one key each, create five entries.
my $field = $w->{date_entry}->Subwidget('entry');
$field->focusForce;
for (1 .. 5) {
    $field->eventGenerate('<KeyPress>', -keysym => 'Down', -when => 'now');
    $app->mw->update;
}
is(scalar @{ $app->diary->dates }, 6, 'five key presses create five entries');
is($app->diary->shown_date, $app->diary->dates->[0], 'the field shows the oldest');
ok(!(grep { $app->diary->entries->{$_}[2] != 5 } @{ $app->diary->dates }), 'all with intensity 5');
like($app->{entered_date}, qr/^\w+day, \w{3} [ \d]\d \d{4}$/, 'the field text is weekday, month day year');

# An edit, then a move of the scale: the edit stays with its own entry.
my $first = $app->diary->shown_date;
type_into($app, $dream, qw(r e d space c a r));
my $intensity_menu = $app->{w}{dream_intensity}->cget('-menu');
is($intensity_menu->entrycget('Nightmare', '-background'), 'purple', 'the Nightmare item is purple');
is($intensity_menu->entrycget('Nightmare', '-foreground'), 'black', 'with black text');
$intensity_menu->invoke('Nightmare');
is($app->{w}{dream_intensity}->cget('-text'), 'Nightmare', 'the intensity button names the choice');
is($app->intensity_button->stripe->cget('-background'), 'purple', 'Nightmare draws a purple stripe beside the dream');
is(join(',', $app->intensity_button->chip->get(6, 6)), join(',', map { $_ >> 8 } $app->mw->rgb('purple')),
    'and a purple chip on its button');
is($dream->cget('-background'), $app->options->{quesbg}, 'the dream area keeps the palette\'s colours');
$w->{dscale}->set(3);
$app->mw->update;
is($app->diary->shown_date, $app->diary->dates->[3], 'the scale shows the entry at its place');
is(join('', tagged_text_runs($app->diary->entries->{$first}[0])), "red car", 'the edit is stored under the entry where it was made');
is($app->diary->entries->{$first}[2], 8, 'with its intensity');
is($dream->get('1.0', 'end - 1 char'), '', 'the new entry is shown empty');

# The calendar colours days that have entries and picking one shows it.
$w->{date_entry}->popup;
$app->mw->update;
my ($fy, $fm, $fd) = $first =~ /^(\d{4})(\d\d)(\d\d)$/;
my $cell;
# The calendar opens at the shown month; walk to the first entry's month.
my $shown = sub { @{ $w->{date_entry}{shown} } };
while (1) {
    my ($y, $m) = $shown->();
    last if $y == $fy && $m == $fm;
    $w->{date_entry}->_turn(($y * 12 + $m) > ($fy * 12 + $fm) ? -1 : 1, 0);
}
$cell = $w->{date_entry}->day_cell($fd + 0);
is($cell->cget('-background'), 'black', 'the calendar colours a Nightmare day black');
my $count = keys %{ $app->diary->entries };
$cell->invoke;
$app->mw->update;
is($app->diary->shown_date, $first, 'picking a day with an entry shows it');
is(scalar keys %{ $app->diary->entries }, $count, 'without creating anything');
is($dream->get('1.0', 'end - 1 char'), 'red car', 'with its text');

# Go to date: a text that is no date asks again; "yesterday" works.
my $yesterday = strftime('%Y%m%d', localtime(time - 86400));
answer($app,
    { title => qr/^Enter Date$/, fill => ['no such day'], button => 'OK' },
    { title => qr/^Enter Date$/, text => qr/Your entry was invalid, please re-enter:/,
      fill => ['yesterday'], button => 'OK' });
run_ok($app, 'go to date', sub { $app->get_date_goto_dream });
is($app->diary->shown_date, $yesterday, '"yesterday" shows yesterday');

answer($app, { title => qr/^Enter Date$/, button => 'Cancel' });
run_ok($app, 'go to date, cancelled', sub { $app->get_date_goto_dream });
is($app->diary->shown_date, $yesterday, 'Cancel changes nothing');

# New Dream (Ctrl-N) goes to today.
type_into($app, $interp, 'Control-n');
is($app->diary->shown_date, todays_date(), 'Ctrl-N shows today');

# Deleting: a middle entry shows the one that followed; the last one, the new last.
$w->{dscale}->set(2);
$app->mw->update;
my ($gone, $next) = @{ $app->diary->dates }[2, 3];
answer($app, { text => qr/Want to delete this entry\?/, button => 'OK' });
run_ok($app, 'delete a middle entry', sub { $app->delete_dream });
ok(!exists $app->diary->entries->{$gone}, 'the entry is gone');
is($app->diary->shown_date, $next, 'the entry that followed is shown');
$w->{dscale}->set($#{ $app->diary->dates });
$app->mw->update;
my $new_last = $app->diary->dates->[-2];
answer($app, { text => qr/Want to delete/, button => 'OK' });
run_ok($app, 'delete the last entry', sub { $app->delete_dream });
is($app->diary->shown_date, $new_last, 'the new last entry is shown');
is($w->{dscale}->cget('-to'), $#{ $app->diary->dates }, 'the scale ends at the new last entry');
answer($app, { text => qr/Want to delete/, button => 'Cancel' });
run_ok($app, 'delete, cancelled', sub { $app->delete_dream });
ok(exists $app->diary->entries->{$new_last}, 'Cancel keeps the entry');

# Ticks: 21 entries give a tick every 4 positions.
$app->access_dream(sprintf('2001%02d%02d', 1, $_)) for 1 .. 17;
is(scalar @{ $app->diary->dates }, 21, '21 entries');
is($w->{dscale}->cget('-tickinterval'), 4, 'the scale ticks every 4 positions');

# Every entry deleted: the intensity shows none, also once the look is
# applied again (it showed the last entry's before).
my $left = @{ $app->diary->dates };
answer($app, map { { text => qr/Want to delete/, button => 'OK' } } 1 .. $left);
$app->delete_dream for 1 .. $left;
is_deeply($app->diary->dates, [], 'every entry deleted');
$app->post_colors;
is($app->{w}{dream_intensity}->cget('-text'), 'Intensity', 'the intensity button names none');
is($app->intensity_button->stripe->cget('-background'), $app->options->{bgcolor}, 'and the stripe shows none');

done_testing;
