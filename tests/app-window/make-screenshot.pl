#!/usr/bin/perl
# Writes docs/noctilog.png and docs/noctilog-dark.png: the main window with
# a styled entry and a picture in the light and the dark palette, under a
# private Xvfb.  Run: perl tests/app-window/make-screenshot.pl
use strict;
use warnings;
use FindBin;
use lib "$FindBin::RealBin/lib", "$FindBin::RealBin/../../app/lib";
use Image::Magick;
use MIME::Base64 qw(encode_base64);
use WindowTest;
use Noctilog::Options ();

start_xvfb();
my $home = tmp_home();
my $app = new_app();
my ($dream, $interp) = $app->text_areas;
answer($app, { title => qr/^Enter passphrase$/, fill => ['pw', 'pw'], button => 'OK' });
$app->new_database;
$app->access_dream('20260610');
$app->access_dream('20260612');

$dream->insert('end', 'I was walking along a ');
$dream->insert('end', 'silver', ['ital']);
$dream->insert('end', " beach at night. The moon hung low and enormous over the water:\n");
my $moon = Image::Magick->new(size => '160x160');
$moon->Read('radial-gradient:LightYellow-MidnightBlue');
$moon->Draw(primitive => 'circle', points => '80,80 80,30', fill => 'LightYellow', stroke => 'Gold');
my ($png) = $moon->ImageToBlob(magick => 'png');
$app->entry_text->post_picture('end', $dream, encode_base64($png));
$dream->insert('end', "\nAn old ");
$dream->insert('end', 'lighthouse', ['bold']);
$dream->insert('end', ' keeper handed me a lantern and said ');
$dream->insert('end', "\x{201c}you already know the way\x{201d}", ['underline']);
$dream->insert('end', '.');

$interp->insert('end', 'The moon keeps coming back, as in the dream of ');
$interp->insert('end', 'June 10 2026', ['active_date']);
$interp->insert('end', '. Light over dark water: ');
$interp->insert('end', 'silver beach', ['quotecolor']);
$interp->insert('end', ' links to every dream of the sea.');
$app->{w}{dream_intensity}->cget('-menu')->invoke('Lucid');
$app->post_pending_changes;
$app->mw->geometry('1100x760+0+0');
for my $shot (['light', 'noctilog.png'], ['dark', 'noctilog-dark.png']) {
    my ($palette, $name) = @$shot;
    $app->options->choose_palette($palette);
    $app->post_colors;
    WindowTest::pump($app) for 1 .. 5;
    sleep 1;
    WindowTest::pump($app);
    my $out = "$FindBin::RealBin/../../docs/$name";
    my ($w, $h) = ($app->mw->width, $app->mw->height);
    system('import', '-display', $ENV{DISPLAY}, '-window', 'root', '-crop', "${w}x$h+0+0", '+repage', $out) == 0
        or die "import failed\n";
    print "wrote $out\n";
}
