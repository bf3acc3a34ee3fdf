# "Years at a glance" and File > Export in the real window under Xvfb, on
# a generated three-year diary opened as the user opens it. The glance
# window is reached and driven by real X input (xdotool): its key, clicks
# on days, its arrow; a click on a day shows that entry in the main window.
# NOCTILOG_DOCS=1 keeps a picture of both windows as docs/glance.png.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::RealBin/lib", "$FindBin::RealBin/../app-core/lib", "$FindBin::RealBin/../../app/lib";
use WindowTest;
use XInput qw(xdo settle);
use ExportDiary;
use Noctilog::Database qw(write_database read_file_bytes);
use Noctilog::Glance qw(year_calendar);
use Noctilog::Export::Json ();

start_xvfb();
my $home = tmp_home();
my ($dreams, $words, $facts) = make_diary();
my $db = "$home/diary.db";
write_database($db, 'night owl', $dreams, $words);

my $app = new_app();
my ($dream) = $app->text_areas;
$app->mw->geometry('1000x560+0+0');
answer($app, { title => qr/^Please enter your pass-phrase$/, fill => ['night owl'], button => 'OK' });
run_ok($app, 'open the diary', sub { $app->open_database($db) });
my $last = (sort keys %$dreams)[-1];
is $app->diary->current_date, $last, 'the last entry is shown';

# Waits, handling events, until $test holds.
sub wait_for {
    my ($test) = @_;
    for (1 .. 100) {
        WindowTest::pump($app);
        return 1 if $test->();
        select undef, undef, undef, 0.05;
    }
    return 0;
}

sub shown { $dream->get('1.0', 'end - 1 char') }

# The screen position of a day's square, or of a widget's middle.
sub day_point {
    my ($canvas, $date) = @_;
    my ($x1, $y1, $x2, $y2) = $canvas->coords("d$date") or return;
    return ($canvas->rootx + int(($x1 + $x2) / 2), $canvas->rooty + int(($y1 + $y2) / 2));
}
sub middle { my ($w) = @_; return ($w->rootx + int($w->width / 2), $w->rooty + int($w->height / 2)) }
sub click_at { my ($x, $y) = @_; xdo('mousemove', $x, $y); settle(); xdo('click', '1'); }

xdo('mousemove', middle($dream));
xdo('click', '1');
xdo('key', 'ctrl+l');
ok wait_for(sub { $app->{glance} && $app->{glance}{top} && $app->{glance}{top}->ismapped }),
    'Ctrl-L in the dream text opens the glance window';
my $g = $app->{glance};
$g->{top}->geometry('+0+590');
ok wait_for(sub { $g->{top}->rooty >= 580 }), 'placed below the main window';
is $g->{year}, 2026, 'on the year of the entry shown';
like $g->{title}->cget('-text'), qr/^2026: \d+ entries$/, 'titled with the year and its entries';
my $cal = year_calendar($dreams, 2026);
is_deeply [map { $g->{canvas}->itemcget($_, '-text') } $g->{canvas}->find('withtag', 'month-count')],
    $cal->{months}, 'the bars show the entries of each month';
like $g->{words_label}->cget('-text'), qr/^Words of the year: .*lighthouse \(\d+\)/, 'and the words of the year';
unlike $g->{words_label}->cget('-text'), qr/\b(?:the|and|by)\b \(/, 'without the common small words';

my @days_2026 = grep { /^2026/ } sort keys %$dreams;
for my $date (@days_2026[0, 10]) {
    click_at(day_point($g->{canvas}, $date));
    ok wait_for(sub { ($app->diary->current_date // '') eq $date }), "a click on $date goes to that entry";
    my @square = $g->{canvas}->coords("d$date");
    my @mark = $g->{canvas}->coords('shown');
    is_deeply [map { sprintf '%.0f', $_ } @mark], [map { sprintf '%.0f', $_ } $square[0] - 3, $square[1] - 3, $square[2] + 3, $square[3] + 3],
        'the calendar marks the day shown';
    like shown(), qr/\b$facts->{$date}{marker}\b/, 'and the main window shows its text';
    is $app->{entered_date}, Noctilog::Dates::format_date_field($date), 'and its date';
}

my ($empty) = grep { !$dreams->{$_} } map { $_->{date} } @{ $cal->{days} };
my $before = $app->diary->current_date;
click_at(day_point($g->{canvas}, $empty));
wait_for(sub { 0 }) for 1 .. 2;
is $app->diary->current_date, $before, "a click on a day without an entry ($empty) changes nothing";
ok !exists $app->diary->entries->{$empty}, 'and makes no entry';

click_at(middle($g->{prev}));
ok wait_for(sub { $g->{year} == 2025 }), 'the left arrow shows the year before';
my ($date_2025) = grep { /^2025/ } sort keys %$dreams;
click_at(day_point($g->{canvas}, $date_2025));
ok wait_for(sub { ($app->diary->current_date // '') eq $date_2025 }), 'where a click goes to its entry too';
like shown(), qr/\b$facts->{$date_2025}{marker}\b/, 'shown in the main window';
click_at(middle($g->{words_label}));
xdo('key', 'Left');
ok wait_for(sub { $g->{year} == 2024 }), 'the Left key goes back one more year';
xdo('key', 'Left');
wait_for(sub { 0 });
is $g->{year}, 2024, 'no further than the first year with entries';
is $g->{prev}->cget('-state'), 'disabled', 'where the arrow is off';
xdo('key', 'Right');
ok wait_for(sub { $g->{year} == 2025 }), 'Right goes forward';

if ($ENV{NOCTILOG_DOCS}) {
    WindowTest::pump($app) for 1 .. 5;
    sleep 1;
    WindowTest::pump($app);
    my $out = "$WindowTest::ROOT/docs/glance.png";
    my $height = $g->{top}->rooty + $g->{top}->height;
    my $width = $g->{top}->width > $app->mw->width ? $g->{top}->width : $app->mw->width;
    system('import', '-display', $ENV{DISPLAY}, '-window', 'root', '-crop', "${width}x$height+0+0", '+repage', $out) == 0
        or die "import failed\n";
    diag "wrote $out";
}

subtest 'File > Export' => sub {
    my $out = "$home/out.json";
    answer($app,
        { title => qr/^Export the diary$/, text => qr/not encrypted/, button => 'Export',
          before => sub { my ($top) = @_;
              my ($json) = grep { $_->cget('-text') =~ /^JSON/ } WindowTest::_descendants($top, 'Tk::Radiobutton');
              $json->invoke } },
        { title => qr/^Export the diary to$/, fill => [$out], button => 'Save' },
        { text => qr/^Exported \d+ entries to \Q$out\E\. The file is not encrypted\.$/m, button => 'OK' });
    my $menu = $app->{w}{menus}{File};
    my $cursor;
    {
        no warnings 'redefine';
        my $real = \&Noctilog::UI::Export::export_bytes;
        local *Noctilog::UI::Export::export_bytes = sub { $cursor = $app->mw->cget('-cursor'); $real->(@_) };
        run_ok($app, 'export from the File menu', sub { $menu->invoke($menu->index('Export')) });
    }
    is $cursor, 'watch', 'the busy cursor shows while the file is made';
    is((stat $out)[2] & 07777, 0600, 'the file is the user\'s alone');
    my $back = Noctilog::Export::Json::read_entries(read_file_bytes($out));
    is_deeply [sort keys %$back], [sort keys %$dreams], 'and holds every entry';
    ok eq_hash($back, $app->diary->entries), 'as the window holds them';

    my $kept = read_file_bytes($db);
    answer($app,
        { title => qr/^Export the diary$/, button => 'Export' },
        { title => qr/^Export the diary to$/, fill => [$db], button => 'Save' },
        { text => qr/already exists/i, button => qr/^(?:Yes|OK)$/ });
    run_ok($app, 'export onto the diary itself', sub { $menu->invoke($menu->index('Export')) });
    like $app->{errors}[-1], qr/^The diary was not exported: \Q$db\E is the diary's own file; nothing was written/,
        'is refused, and the window says so';
    is read_file_bytes($db), $kept, 'the database is untouched';
    is $app->mw->cget('-cursor') // '', '', 'the busy cursor is gone';
};

done_testing;
