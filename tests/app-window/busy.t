#!/usr/bin/perl
# Work the user waits for shows the busy cursor on the main window and, in
# its title, what is being done; both come back however the work ends.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::RealBin/lib", "$FindBin::RealBin/../../app/lib";
use Test::More;
use WindowTest;
use Noctilog::Database ();
use Noctilog::Search ();
use Noctilog::UI::Busy qw(window_title);

start_xvfb();
my $home = tmp_home();
my $app = new_app();
my $mw = $app->mw;
my ($dream) = $app->text_areas;
my $title = window_title($mw);
# The title at rest: the diary's name once saved, "*" while changed.
my $rest = qr/(?:\* )?(?:busy\.db \x{2014} )?\Q$title\E/;

answer($app, { title => qr/^Enter passphrase$/, fill => ['pw', 'pw'], button => 'OK' });
run_ok($app, 'new database', sub { $app->new_database });
$dream->insert('end', 'red car by the sea');
$app->mark_changed;

sub idle_again {
    my ($name) = @_;
    $mw->update;
    like(window_title($mw), qr/^$rest\z/, "$name: the title is back");
    is($mw->cget('-cursor') // '', '', "$name: the cursor is back");
    ok(!exists $mw->{Busy}, "$name: the window takes input again");
}

# What the window shows while the work runs, seen from inside the work.
my @seen;
sub look { push @seen, [$mw->cget('-cursor'), window_title($mw)] }

no warnings 'redefine';
my $write = \&Noctilog::Database::write_database;
my $decode = \&Noctilog::Database::decode_database;
my $phrase = \&Noctilog::Search::search_exact_phrase;
my $words = \&Noctilog::Search::search_word_set;
my $save_as = "$home/busy.db";

# [name, the work replaced, what it does instead, how the command runs,
#  the label shown, whether it fails]
my @cases = (
    ['save', \*Noctilog::UI::DatabaseFlows::write_database, sub { look(); $write->(@_) },
     sub { answer($app, { title => qr/Save/, fill => [$save_as], button => 'Save' }); $app->save_button },
     qr/^Saving\x{2026} \x{2014} $rest\z/, 0],
    ['a save that dies', \*Noctilog::UI::DatabaseFlows::write_database, sub { look(); die "disk on fire\n" },
     sub { $app->save_button }, qr/^Saving\x{2026}/, 1],
    ['a save that dies: its error is shown', \*Noctilog::UI::DatabaseFlows::write_database, sub { look(); die "disk on fire\n" },
     sub { my @before = error_windows(); !$app->save_button && error_windows() > @before },
     qr/^Saving\x{2026}/, 0],
    ['a slow save', \*Noctilog::UI::DatabaseFlows::write_database,
     sub { my %o = @_[4 .. $#_]; select undef, undef, undef, 0.6; $o{progress}->(0.4); look(); $write->(@_) },
     sub { $app->save_button }, qr/^Saving\x{2026} 40% \x{2014} $rest\z/, 0],
    ['open', \*Noctilog::UI::DatabaseFlows::decode_database, sub { look(); $decode->(@_) },
     sub { answer($app, { title => qr/pass-phrase/, fill => ['pw'], button => 'OK' }); $app->open_database($save_as) },
     qr/^Opening\x{2026}/, 0],
    ['an open that dies', \*Noctilog::UI::DatabaseFlows::decode_database, sub { look(); die "Damaged database: test\n" },
     sub { answer($app, { title => qr/pass-phrase/, fill => ['pw'], button => 'OK' }); $app->open_database($save_as) },
     qr/^Opening\x{2026}/, 1],
    ['a phrase search', \*Noctilog::Search::search_exact_phrase, sub { look(); $phrase->(@_) },
     sub { $app->search_exact_phrase('red car'); @{ $app->diary->frames } == 2 }, qr/^$rest\z/, 0],
    ['a slow phrase search', \*Noctilog::Search::search_exact_phrase,
     sub { my %o = @_[2 .. $#_]; select undef, undef, undef, 0.6; $o{progress}->(0.7); look(); $phrase->(@_) },
     sub { $app->search_exact_phrase('red car'); @{ $app->diary->frames } == 2 }, qr/^Searching\x{2026} 70% \x{2014} $rest\z/, 0],
    ['a word search that dies', \*Noctilog::Search::search_word_set, sub { look(); die "index on fire\n" },
     sub { $app->search_word_set('red') }, qr/^$rest\z/, 1],
);
sub error_windows { grep { $_->isa('Tk::Toplevel') && window_title($_) eq 'Noctilog error' } $mw->children }

for my $c (@cases) {
    my ($name, $glob, $instead, $run, $label, $fails) = @$c;
    @seen = ();
    # A command either returns false or dies when its work fails.
    my $ok = do {
        local *$glob = $instead;
        eval { $run->() };
    };
    my $error = $@;
    $app->undo_search while @{ $app->diary->frames } > 1;
    if ($fails) { ok(!$ok, "$name: fails") }
    else { ok($ok, "$name: runs") or diag $error }
    is(scalar @seen, 1, "$name: the work ran");
    is($seen[0][0], 'watch', "$name: busy cursor meanwhile");
    like($seen[0][1], $label, "$name: the title meanwhile");
    idle_again($name);
}
ok(-s $save_as, 'the diary was saved');

done_testing;
