#!/usr/bin/perl
# What is typed stays what it is: generated texts (every plane of the
# Basic Multilingual Plane, entities, markup-like text, tabs, line breaks,
# number-like text) go through the window's write-back and redraw. A text
# without the characters that are set typographically (straight quotes,
# dashes before a blank) comes back exactly; any text is stable after its
# first write-back; and a saved and reopened diary shows the same.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::RealBin/lib", "$FindBin::RealBin/../../app/lib";
use Test::More;
use WindowTest;

start_xvfb();
my $home = tmp_home();
my $app = new_app();
my ($dream, $interp) = $app->text_areas;
answer($app, { title => qr/^Enter passphrase$/, fill => ['pw', 'pw'], button => 'OK' });
run_ok($app, 'new database', sub { $app->new_database });

srand 20090514;
my @pieces = ('&amp;', '&lt;', '<tag>', '&#x263e;', '&mdash;', '12345678901234567890123', '1e5', '0.10',
    '-0', "\t", "\n", ' ', '\\', '$x', '@y', '%z', ';', '<', '>', '&');
sub random_char {
    while (1) {
        my $c = int rand 0x10000;
        next if $c < 0x20 || ($c >= 0x7F && $c < 0xA0) || ($c >= 0xD800 && $c < 0xE000)
            || $c == 0xFFFE || $c == 0xFFFF || ($c >= 0xFDD0 && $c <= 0xFDEF);
        return chr $c;
    }
}
sub random_text {
    my $text = '';
    for (1 .. 1 + int rand 12) {
        $text .= rand() < 0.4 ? $pieces[rand @pieces] : join '', map { random_char() } 1 .. 1 + int rand 6;
    }
    return $text;
}
sub _show { join '', map { ord($_) > 126 || ord($_) < 32 ? sprintf('\\x{%x}', ord($_)) : $_ } split //, $_[0] }
sub typographic { $_[0] =~ /["'\x{2013}\x{2014}\x{2018}\x{2019}\x{201C}\x{201D}]|--\s|^\s|\s\z/ }

sub shown { $_[0]->get('1.0', 'end - 1 char') }
sub cycle {
    my ($text) = @_;
    $app->entry_text->clear_area($_) for $dream, $interp;
    $dream->insert('end', $text);
    $interp->insert('end', $text);
    $app->mark_changed;
    $app->post_pending_changes;
    return (shown($dream), shown($interp));
}

my (%exact, %stable, @kept);
for my $n (1 .. 400) {
    my $text = random_text();
    $text =~ s/^\s+|\s+\z//g;
    next unless length $text;
    my ($dream1, $interp1) = cycle($text);
    my ($dream2, $interp2) = cycle($dream1);
    $stable{ $dream1 eq $dream2 && $interp1 eq $interp2 ? 'stable' : sprintf('changed: %s', _show($text)) }++;
    next if typographic($text);
    $exact{ $dream1 eq $text && $interp1 eq $text ? 'exact' : sprintf('differs: %s', _show($text)) }++;
    push @kept, $text if @kept < 20;
}
is_deeply([sort keys %stable], ['stable'], 'every text is stable after its first write-back');
is_deeply([sort keys %exact], ['exact'], 'a text without typographic characters comes back exactly');
cmp_ok($exact{exact} // 0, '>', 100, 'over a hundred of them');

# Saved and reopened: twenty texts as entries of their own.
$app->entry_text->clear_area($_) for $dream, $interp;
my %dates;
for my $i (0 .. $#kept) {
    my $date = sprintf('2001%02d%02d', 1 + int($i / 28), 1 + $i % 28);
    $app->access_dream($date);
    $dream->insert('end', $kept[$i]);
    $app->mark_changed;
    $dates{$date} = $kept[$i];
}
answer($app, { title => qr/Save/, fill => ["$home/texts.db"], button => 'Save' });
ok(run_ok($app, 'save', sub { $app->save_button }), 'saved');
answer($app, { title => qr/pass-phrase/, fill => ['pw'], button => 'OK' });
run_ok($app, 'reopen', sub { $app->open_database("$home/texts.db") });
my @differ;
for my $date (sort keys %dates) {
    $app->access_dream($date);
    push @differ, $date unless shown($dream) eq $dates{$date};
}
is_deeply(\@differ, [], 'every entry reopens as it was typed');

done_testing;
