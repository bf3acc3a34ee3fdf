#!/usr/bin/perl
# Saving as the user meets it: the entry shown stays as it is (text,
# cursor, undo), a save that fails is shown and leaves the diary unsaved,
# an options file that cannot be written is shown, and a database whose
# path is not ASCII is reopened from the File menu after a restart.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::RealBin/lib", "$FindBin::RealBin/../../app/lib";
use Test::More;
use Encode qw(encode decode);
use WindowTest;
use Noctilog::Database qw(read_database);
use Noctilog::Options ();
use Noctilog::TaggedText qw(tagged_text_runs);

binmode Test::More->builder->$_, ':encoding(UTF-8)' for qw(output failure_output todo_output);
start_xvfb();
my $home = tmp_home();

sub errors_since {
    my ($app, $count) = @_;
    my @all = @{ $app->{errors} || [] };
    return @all[$count .. $#all];
}

# --- the entry shown survives a save -----------------------------------------
my $app = new_app();
my ($dream, $interp) = $app->text_areas;
answer($app, { title => qr/^Enter passphrase$/, fill => ['pw', 'pw'], button => 'OK' });
run_ok($app, 'new database', sub { $app->new_database });
type_into($app, $dream, qw(s w a n s space i n space f o g));
$dream->markSet('insert', '1.5');
type_into($app, $dream, qw(space b l a c k));
my $cursor = $dream->index('insert');
is($cursor, '1.11', 'the cursor stands after the insertion');
my $shown = $dream->get('1.0', 'end - 1 char');
answer($app, { title => qr/Save/, fill => ["$home/first.db"], button => 'Save' });
ok(run_ok($app, 'save', sub { $app->save_button }), 'saved');
like($app->{w}{status}->cget('-text') || ${ $app->{w}{status}->cget('-textvariable') },
    qr/^Saved \d\d:\d\d\z/, 'the status line says when it was saved');
is($dream->get('1.0', 'end - 1 char'), $shown, 'the text shown is unchanged');
is($dream->index('insert'), $cursor, 'the cursor stays where it was');
is($dream->focusCurrent, $dream, 'and the area keeps the keyboard');
type_into($app, $dream, 'Control-z');
is($dream->get('1.0', 'end - 1 char'), 'swans in fog', 'Undo still takes back the typing before the save');
my ($first) = read_database("$home/first.db", 'pw');
is(join('', tagged_text_runs($first->{$app->diary->shown_date}[0])), 'swans black in fog', 'the file holds the text as it was at the save');
ok($app->diary->is_changed, 'the undo after the save is a change to save');

# The mouse resting below the text leaves its mark at the very end: the
# text still gains no line break, however often it is written back.
for my $round (1 .. 3) {
    $dream->markSet('current', 'end');
    $app->mark_changed;
    $app->post_pending_changes;
}
is($dream->get('1.0', 'end - 1 char'), 'swans in fog', 'writing back with the mouse below the text adds nothing');
ok(run_ok($app, 'save again', sub { $app->save_button }), 'saved again');
($first) = read_database("$home/first.db", 'pw');
is(join('', tagged_text_runs($first->{$app->diary->shown_date}[0])), 'swans in fog', 'and the file holds the text alone');
ok(!$app->diary->is_changed, 'the diary is saved');

# --- a save that fails --------------------------------------------------------
# The diary's folder goes away (a stick pulled out) and a file stands in its
# place: no write can reach the database.
mkdir "$home/stick" or die;
answer($app, { title => qr/^Enter passphrase$/, fill => ['pw', 'pw'], button => 'OK' },
    { title => qr/Save/, fill => ["$home/stick/dreams.db"], button => 'Save' });
run_ok($app, 'new database', sub { $app->new_database; $app->save_button });
rename "$home/stick", "$home/stick.away" or die;
open my $fh, '>', "$home/stick" or die;
close $fh;
type_into($app, $dream, qw(l o s t));
my $errors = @{ $app->{errors} || [] };
ok(!run_ok($app, 'a save that cannot reach the file', sub { $app->save_button }),
    'the save reports failure to its caller');
my @shown = errors_since($app, $errors);
is(scalar @shown, 1, 'the failure is shown');
like($shown[0] // '', qr/\S/, 'with its reason');
ok($app->diary->is_changed, 'the diary stays unsaved');
is($dream->get('1.0', 'end - 1 char'), 'lost', 'the text is still there');
unlink "$home/stick" or die;
rename "$home/stick.away", "$home/stick" or die;
answer($app, { title => qr/^Save changes\?$/, button => 'Save' });
ends_program($app, 'quit, saving once the folder is back', sub { $app->quit_button });
my ($saved) = read_database("$home/stick/dreams.db", 'pw');
is(join('', tagged_text_runs($saved->{$app->diary->shown_date}[0])), 'lost', 'the text reaches the next save');
$app->mw->destroy;

# --- a non-ASCII database path, reopened after a restart ----------------------
# The toolkit's chooser lists and returns names byte for byte, one character
# per byte: the user picks the folder from its list and types the file name.
sub as_chooser_shows { decode('latin1', encode('UTF-8', $_[0])) }
for my $dir ("r\x{ea}ves", "nuit \x{263e} \x{3c3}") {
    my $path = "$home/$dir/dreams.db";
    mkdir encode('UTF-8', "$home/$dir") or die "mkdir: $!";
    $app = new_app();
    ($dream) = $app->text_areas;
    answer($app, { title => qr/^Enter passphrase$/, fill => ['pw', 'pw'], button => 'OK' },
        { title => qr/^Save changes\?$/, button => 'Save' },
        { title => qr/Save the database as/, fill => [as_chooser_shows($path)], button => 'Save' });
    type_into($app, $dream, qw(D e e p space w a t e r));
    ends_program($app, "$dir: save and quit", sub { $app->quit_button });
    ok(-s encode('UTF-8', $path), "$dir: the file has the name typed");
    $app->mw->destroy;

    $app = new_app();
    ($dream) = $app->text_areas;
    my $menu = $app->{w}{menus}{File};
    my ($item) = grep { $menu->entrycget($_, '-label') eq "Open $path" } 0 .. $menu->index('end');
    ok(defined $item, "$dir: the File menu offers it by its name after a restart");
    answer($app, { title => qr/pass-phrase/, fill => ['pw'], button => 'OK' });
    run_ok($app, "$dir: open from the history", sub { $menu->invoke($item) }) if defined $item;
    is($dream->get('1.0', 'end - 1 char'), 'Deep water', "$dir: the diary opens");
    is($app->diary->file_name, encode('UTF-8', $path), "$dir: and is saved to the same file");
    $app->mw->destroy;
}

# --- an options file that cannot be written -----------------------------------
# A directory planted where the options file goes: no write can replace it.
my $planted = tmp_home();
mkdir "$planted/.diarydb" or die;
$app = new_app();
like(join("\n", @{ $app->{errors} || [] }), qr/options.*\.diarydb/, 'start-up shows that the options were not saved');
$errors = @{ $app->{errors} || [] };
answer($app, { title => qr/^Appearance$/, button => 'OK' });
run_ok($app, 'colours kept', sub { $app->color_scheme });
@shown = errors_since($app, $errors);
like($shown[0] // '', qr/^unable to save the options in \Q$planted\E\/\.diarydb/, 'keeping colours that cannot be saved is shown');
my ($report) = grep { $_->isa('Tk::Toplevel') && ($_->title // '') eq 'Noctilog error' } $app->mw->children;
ok($report, 'in a window of its own');
is($report && $report->cget('-background'), $app->options->{bgcolor}, 'in the diary colours');
ok(-d "$planted/.diarydb", 'the planted directory is left alone');

done_testing;
