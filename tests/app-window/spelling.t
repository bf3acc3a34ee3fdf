#!/usr/bin/perl
# Spelling with Text::Aspell: Replace (by nothing keeps the word), Ignore, and
# "Add to dictionary" remembered through the personal word list in HOME.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::RealBin/lib", "$FindBin::RealBin/../../app/lib";
use Test::More;
use WindowTest;
use Noctilog::Dates qw(todays_date);
use Noctilog::TaggedText qw(tagged_text_runs);

start_xvfb();
my $home = tmp_home();
$ENV{LANG} = 'en_US.UTF-8';    # the speller's language comes from the locale
delete @ENV{qw(LC_ALL LC_MESSAGES LANGUAGE)};
my $app = new_app();
my ($dream, $interp) = $app->text_areas;
answer($app, { title => qr/^Enter passphrase$/, fill => ['pw', 'pw'], button => 'OK' });
run_ok($app, 'new database', sub { $app->new_database });

$dream->insert('end', "A qzxwvk flew over\nthe blorfish hosue");
$interp->insert('end', 'Wings of a blorfish');
answer($app,
    { title => qr/^Correct word$/, text => qr/^qzxwvk$/m, button => 'Replace' },
    { title => qr/^Correct word$/, text => qr/^blorfish$/m, button => 'Add to dictionary' },
    { title => qr/^Correct word$/, text => qr/^hosue$/m, fill => ['house'], button => 'Replace' });
run_ok($app, 'spelling', sub { $app->call_spelling });
is(join('', tagged_text_runs($app->diary->entries->{todays_date()}[0])), "A qzxwvk flew over\nthe blorfish house",
    'Replace with nothing keeps the word; a replacement takes its place');
is(join('', tagged_text_runs($app->diary->entries->{todays_date()}[1])), 'Wings of a blorfish',
    'a word added to the dictionary passes in the second area too');
ok($app->diary->is_changed, 'spelling marks the database changed');
ok(-e "$home/.aspell.en.pws", 'the personal word list is saved in HOME');

# A later run (a new speller) knows the word; Ignore changes nothing.
dialogs_seen();    # forget the first run's questions
$app->access_dream('20200101');
$dream->insert('end', 'blorfish and wrnogly');
answer($app, { title => qr/^Correct word$/, text => qr/^wrnogly$/m, button => 'Ignore' });
run_ok($app, 'spelling again', sub { $app->call_spelling });
my @asked = map { $_->{text} } dialogs_seen();
ok(!(grep { /blorfish/ } @asked), 'the added word is not asked about in a later run');
is(join('', tagged_text_runs($app->diary->entries->{'20200101'}[0])), 'blorfish and wrnogly', 'Ignore keeps the word');

# Whole words, wherever the cursor, the mouse mark or a style edge cuts them:
# "wonderfull" is asked about once and whole, Replace puts exactly the
# replacement in its place (in the word's style), and a word ignored before
# a replacement on the same line is not asked about again.
dialogs_seen();
$app->access_dream('20200102');
$dream->insert('end', "A wonderfull qzxwvk nite\nand more");
$dream->tagAdd('bold', '1.0', '1.5');
$dream->markSet('insert', '1.8');
$dream->markSet('current', '1.4');
$interp->insert('end', 'tranquil');
answer($app,
    { title => qr/^Correct word$/, text => qr/^wonderfull$/m, fill => ['wonderful'], button => 'Replace' },
    { title => qr/^Correct word$/, text => qr/^qzxwvk$/m, button => 'Ignore' },
    { title => qr/^Correct word$/, text => qr/^nite$/m, fill => ['night'], button => 'Replace' });
run_ok($app, 'spelling across the cursor and a bold edge', sub { $app->call_spelling });
is_deeply([map { $_->{text} =~ /^(\w+)$/m ? $1 : $_->{text} } dialogs_seen()],
    [qw(wonderfull qzxwvk nite)], 'each word is asked about once, whole');
is($dream->get('1.0', 'end - 1 char'), "A wonderful qzxwvk night\nand more", 'Replace replaces exactly the word');
is_deeply([map { "$_" } $dream->tagRanges('bold')], ['1.0', '1.11'],
    'the replacement wears the style of the word it replaced');

# And in a later program run: a new process with the same HOME accepts it.
my $later = `$^X -MText::Aspell -e 'print Text::Aspell->new->check(q(blorfish)) ? "known" : "unknown"'`;
is($later, 'known', 'a later run knows the added word');

done_testing;
