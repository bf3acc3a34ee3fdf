#!/usr/bin/perl
# A new entry is shown and receives what is typed, however it was made:
# every way of reaching a date that has no entry yet, after the last entry,
# before the first and in between. Each row opens the same diary, makes the
# entry, types into the window with real key events, saves, and reads the
# saved file: the old entries unchanged, the typed text under the new date.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::RealBin/lib", "$FindBin::RealBin/../../app/lib";
use Test::More;
use POSIX qw(mktime);
use WindowTest;
use Noctilog::Dates qw(set_clock);
use Noctilog::Database qw(read_database write_database);
use Noctilog::TaggedText qw(tagged_text_runs);

start_xvfb();
my $home = tmp_home();
my $db = "$home/dreams.db";
my %diary = (
    '20090510' => ['an owl on the roof', '', 3],
    '20090514' => ['the harbour at night', 'leaving', 5],
);

# The clock reads noon on 1 June 2009 unless a row moves it.
my $now = mktime(0, 0, 12, 1, 5, 109);
set_clock(sub { $now });

my $app = new_app();
my ($dream) = $app->text_areas;
my $field = $app->{w}{date_entry}->Subwidget('entry');

sub field_key {
    my ($keysym, $state) = @_;
    $field->focusForce;
    pump($app);
    $field->eventGenerate('<KeyPress>', -keysym => $keysym, -state => $state // 0, -when => 'now');
    pump($app);
}

sub pick_day {
    my ($y, $m, $d) = @_;
    my $entry = $app->{w}{date_entry};
    $entry->popup;
    pump($app);
    while (1) {
        my ($sy, $sm) = @{ $entry->{shown} };
        last if $sy == $y && $sm == $m;
        $entry->_turn(($sy * 12 + $sm) > ($y * 12 + $m) ? -1 : 1, 0);
    }
    $entry->day_cell($d)->invoke;
    pump($app);
}

sub go_to {
    my ($typed) = @_;
    answer($app, { title => qr/^Enter Date$/, fill => [$typed], button => 'OK' });
    type_into($app, $dream, 'Control-g');
}

my $ctrl = 4;
my $shift = 1;
my @ways = (
    ['Ctrl-N (today after the last entry)', '20090601', sub { type_into($app, $dream, 'Control-n') }],
    ['date field Up',                       '20090515', sub { field_key('Up') }],
    ['date field Shift-Up',                 '20090521', sub { field_key('Up', $shift) }],
    ['date field Ctrl-Up',                  '20090614', sub { field_key('Up', $ctrl) }],
    ['date field Page Up',                  '20090614', sub { field_key('Prior') }],
    ['date field Shift-Ctrl-Up',            '20100514', sub { field_key('Up', $shift | $ctrl) }],
    ['a calendar pick after the last',      '20090520', sub { pick_day(2009, 5, 20) }],
    ['Ctrl-G "tomorrow"',                   '20090602', sub { go_to('tomorrow') }],
    ['Ctrl-G a date before all others',     '20090101', sub { go_to('2009-01-01') }],
    ['Ctrl-G a date in between',            '20090512', sub { go_to('May 12 2009') }],
    ['date field Down into a gap',          '20090513', sub { field_key('Down') }],
);

for my $way (@ways) {
    my ($name, $date, $make) = @$way;
    write_database($db, 'pw', \%diary, {});
    answer($app, { title => qr/pass-phrase/, fill => ['pw'], button => 'OK' });
    run_ok($app, "$name: open", sub { $app->open_database($db) });
    is($app->diary->shown_date, '20090514', "$name: the diary opens on its last entry");
    run_ok($app, "$name: make the entry", $make);
    is($app->diary->shown_date, $date, "$name: the new entry is shown");
    is($dream->get('1.0', 'end - 1 char'), '', "$name: empty");
    type_into($app, $dream, qw(b l u e space m o o n));
    ok(run_ok($app, "$name: save", sub { $app->save_button }), "$name: saved");
    my ($saved) = read_database($db, 'pw');
    is_deeply([sort keys %$saved], [sort $date, keys %diary], "$name: one new entry");
    is(join('', tagged_text_runs($saved->{$date}[0])), 'blue moon', "$name: holding what was typed");
    for my $old (sort keys %diary) {
        is(join('', tagged_text_runs($saved->{$old}[0])), $diary{$old}[0], "$name: $old unchanged");
        is($saved->{$old}[2], $diary{$old}[2], "$name: $old keeps its intensity");
    }
}

# Following an active date to a day without an entry, in between: the new
# entry is shown, and "Go Back" returns to the entry it left.
write_database($db, 'pw', { %diary, '20090514' => ['the harbour at night', 'see May 12 2009', 5] }, {});
answer($app, { title => qr/pass-phrase/, fill => ['pw'], button => 'OK' });
run_ok($app, 'open for an active date', sub { $app->open_database($db) });
my (undef, $interp) = $app->text_areas;
$interp->tagAdd('active_date', '1.4', '1.15');
$interp->markSet('current', '1.6');
$app->active_date($interp);
pump($app);
is($app->diary->shown_date, '20090512', 'an active date to a day without an entry shows a new one');
type_into($app, $dream, qw(f o g));
$app->{w}{back_button}->invoke;
pump($app);
is($app->diary->shown_date, '20090514', 'Go Back returns to the entry it left');
is($dream->get('1.0', 'end - 1 char'), 'the harbour at night', 'showing its own text');
ok(run_ok($app, 'save after an active date', sub { $app->save_button }), 'saved');
my ($linked) = read_database($db, 'pw');
is(join('', tagged_text_runs($linked->{'20090512'}[0])), 'fog', 'the typing is under the day followed');
is(join('', tagged_text_runs($linked->{'20090514'}[0])), 'the harbour at night', 'the entry left is unchanged');

# A diary left open over midnight: Ctrl-N before it shows that day, after it
# the new day, which then receives the typing.
write_database($db, 'pw', \%diary, {});
answer($app, { title => qr/pass-phrase/, fill => ['pw'], button => 'OK' });
run_ok($app, 'open before midnight', sub { $app->open_database($db) });
$now = mktime(50, 59, 23, 1, 5, 109);
type_into($app, $dream, 'Control-n');
is($app->diary->shown_date, '20090601', 'Ctrl-N a minute before midnight shows that day');
type_into($app, $dream, qw(l a t e));
$now += 120;
type_into($app, $dream, 'Control-n');
is($app->diary->shown_date, '20090602', 'Ctrl-N after midnight shows the new day');
type_into($app, $dream, qw(e a r l y));
ok(run_ok($app, 'save over midnight', sub { $app->save_button }), 'saved');
my ($saved) = read_database($db, 'pw');
is(join('', tagged_text_runs($saved->{'20090601'}[0])), 'late', 'the evening entry holds its text');
is(join('', tagged_text_runs($saved->{'20090602'}[0])), 'early', 'the new day holds its text');

done_testing;
