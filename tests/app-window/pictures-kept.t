#!/usr/bin/perl
# Stored pictures keep their bytes: a diary with an inline picture in the
# dream and a tall one (a button) in the interpretation goes through ten
# rounds of opening, redrawing, typing next to the pictures and saving, and
# every round's file holds the pictures' stored text unchanged.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::RealBin/lib", "$FindBin::RealBin/../../app/lib";
use Test::More;
use Image::Magick;
use MIME::Base64 qw(encode_base64);
use WindowTest;
use Noctilog::Database qw(read_database write_database);
use Noctilog::TaggedText qw(encode_string SEPARATOR);

start_xvfb();
my $home = tmp_home();
my $db = "$home/pictures.db";

# A JPEG of fine detail at high quality: re-encoding it would change it.
sub jpeg_base64 {
    my ($w, $h) = @_;
    my $image = Image::Magick->new(size => "${w}x$h");
    $image->Read('plasma:fractal');
    $image->Set(quality => 97);
    my ($blob) = $image->ImageToBlob(magick => 'jpeg');
    return encode_base64($blob);
}

sub tagged {
    return join '', map { encode_string($_) . SEPARATOR } @_;
}

sub stored_pictures {
    my ($text) = @_;
    my @f = split /<tag>/, $text, -1;
    return [map { $f[$_ + 1] } grep { $_ % 3 == 0 && $f[$_] eq 'image' } 0 .. $#f];
}

my $small = jpeg_base64(200, 120);
my $tall = jpeg_base64(120, 900);
cmp_ok(length $small, '>', 10_000, 'the inline picture is a sizeable JPEG');
my $dream_text = tagged(text => 'a lake ', '1.0', image => $small, '1.7', text => ' at dawn', '1.8');
my $interp_text = tagged(text => 'calm ', '1.0', image => $tall, '1.5');
write_database($db, 'pw', {
    '20090514' => [$dream_text, $interp_text, 5],
    '20090515' => ['the next night', '', 5],
}, {});

my $app = new_app();
my ($dream, $interp) = $app->text_areas;
my @changed;
for my $round (1 .. 10) {
    answer($app, { title => qr/pass-phrase/, fill => ['pw'], button => 'OK' });
    run_ok($app, "round $round: open", sub { $app->open_database($db) });
    $app->access_dream('20090514');
    $app->access_dream('20090515');
    $app->access_dream('20090514');
    $app->post_pending_changes;
    $dream->markSet('insert', 'end - 1 char');
    type_into($app, $dream, 'period');
    $interp->markSet('insert', 'end - 1 char');
    type_into($app, $interp, 'period');
    run_ok($app, "round $round: save", sub { $app->save_button });
    my ($saved) = read_database($db, 'pw');
    my $entry = $saved->{'20090514'};
    push @changed, $round unless is_deeply(stored_pictures($entry->[0]), [$small], "round $round: the dream's picture is unchanged")
        && is_deeply(stored_pictures($entry->[1]), [$tall], "round $round: the interpretation's picture is unchanged");
    like($entry->[0], qr/at dawn\.{$round}(?:<tag>|\z)/, "round $round: the typing is saved beside it");
}
is_deeply(\@changed, [], 'no round changed a picture');
is(scalar(() = $dream->dump('-image', '1.0', 'end')), 3, 'the inline picture is still shown');
is(scalar(() = $interp->dump('-window', '1.0', 'end')), 3, 'the tall one as a button');

# Data the toolkit cannot show is kept behind a marker and saved unchanged.
my $odd = encode_base64("not a picture the toolkit knows\n" x 4);
write_database($db, 'pw', { '20090514' => [tagged(text => 'odd ', '1.0', image => $odd, '1.4'), '', 5] }, {});
answer($app, { title => qr/pass-phrase/, fill => ['pw'], button => 'OK' });
{
    local *STDOUT;
    open STDOUT, '>', \my $out;
    run_ok($app, 'open a picture that cannot be shown', sub { $app->open_database($db) });
}
type_into($app, $dream, 'x');
run_ok($app, 'save it', sub { $app->save_button });
my ($saved) = read_database($db, 'pw');
is_deeply(stored_pictures($saved->{'20090514'}[0]), [$odd], 'its data is saved unchanged');

done_testing;
