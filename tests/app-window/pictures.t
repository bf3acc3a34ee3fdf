#!/usr/bin/perl
# Pictures from a file and from the web: inline below 60 mm, a button with
# a subsampled thumbnail above, stored as JPEG at the next write-back, and
# the questions asked again after a file or an address that gives no picture.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::RealBin/lib", "$FindBin::RealBin/../../app/lib";
use Test::More;
use HTTP::Daemon;
use HTTP::Response;
use Image::Magick;
use IO::Socket::INET;
use WindowTest;
use Noctilog::Dates qw(todays_date);

my $home = tmp_home();

# A local web server with a picture, a text page and a missing page, and an
# address where nothing answers. It is forked before any window exists.
my $server = HTTP::Daemon->new(LocalAddr => '127.0.0.1', LocalPort => 0, ReuseAddr => 1) or die;
my $base = "http://127.0.0.1:" . $server->sockport;
my $pid = fork // die;
if ($pid == 0) {
    while (my $c = $server->accept) {
        while (my $r = $c->get_request) {
            if ($r->uri->path eq '/pic.png') { $c->send_file_response("$home/small.png") }
            elsif ($r->uri->path eq '/page.html') {
                $c->send_response(HTTP::Response->new(200, 'OK', ['Content-Type' => 'text/html'], '<p>hi</p>'));
            } else { $c->send_error(404) }
        }
        $c->close;
    }
    POSIX::_exit(0);
}
my $closed = IO::Socket::INET->new(LocalAddr => '127.0.0.1', LocalPort => 0, Listen => 1) or die;
my $nobody = "http://127.0.0.1:" . $closed->sockport . "/pic.png";
close $closed;

END { if ($pid) { kill 'TERM', $pid; waitpid $pid, 0 } }

start_xvfb();

sub picture_file {
    my ($name, $w, $h) = @_;
    my $image = Image::Magick->new(size => "${w}x$h");
    $image->Read('gradient:red-blue');
    $image->Write("$home/$name");
    return "$home/$name";
}
my $small = picture_file('small.png', 120, 100);
my $tall = picture_file('tall.gif', 150, 600);
open my $fh, '>', "$home/notes.png" or die;
print {$fh} "this is no picture\n";
close $fh;

my $app = new_app();
my ($dream, $interp) = $app->text_areas;
answer($app, { title => qr/^Enter passphrase$/, fill => ['pw', 'pw'], button => 'OK' });
run_ok($app, 'new database', sub { $app->new_database });

my $threshold = $dream->pixels('60m');
cmp_ok($threshold, '<', 600 / 2.5, 'the tall picture is over 2.5 times the 60 mm threshold');

run_ok($app, 'no active area', sub { $app->add_image_from_file });
is(scalar(() = $dream->dump('-image', '-window', '1.0', 'end')), 0, 'picture commands wait for an active area');

# The active area gets the pictures at its cursor.
$dream->insert('end', 'before after');
$dream->markSet('insert', '1.7');
$app->set_active_text($dream);

my $choose = qr/^(?:OK|Open)$/;
answer($app,
    { title => qr/^Select image file$/, fill => ["$home/notes.png"], button => $choose },
    { title => qr/^Not an image file, re-select$/, fill => [$small], button => $choose });
run_ok($app, 'a file that is no picture, then a small one', sub { $app->add_image_from_file });
my @images = $dream->dump('-image', '1.0', 'end');
is(scalar @images, 3, 'the small picture is placed inline');
is($images[2], '1.7', 'at the cursor');
ok($app->diary->has_edits && $app->diary->is_changed, 'the entry is marked changed');

answer($app, { title => qr/^Select image file$/, fill => [$tall], button => $choose });
run_ok($app, 'a tall picture', sub { $app->add_image_from_file });
my @windows = $dream->dump('-window', '1.0', 'end');
is(scalar @windows, 3, 'the tall picture becomes a button');
my $button = $dream->windowCget($windows[2], '-window');
my $thumb = $button->cget('-image');
is($thumb->height, 200, 'its thumbnail is subsampled by 3');
is($thumb->width, 50, 'in both directions');
is($button->cget('-background'), $app->options->{bgcolor}, "on a button in the palette's colour");
$button->invoke;
$app->mw->update;
my ($full) = grep { $_->isa('Tk::Toplevel') && !$_->isa('Tk::DialogBox') && $_ != $app->mw }
    $dream->children;
ok($full, 'pressing the button opens a window of its own');
my ($label) = $full ? $full->children : ();
is($label && $label->cget('-image')->height, 600, 'showing the full picture');
$full->destroy if $full;

answer($app, { title => qr/^Select image file$/, button => 'Cancel' });
run_ok($app, 'cancelled chooser', sub { $app->add_image_from_file });
is(scalar(() = $dream->dump('-image', '-window', '1.0', 'end')), 6, 'Cancel inserts nothing');

# Write-back stores both pictures as JPEG; showing the entry again places
# them as before.
$app->post_pending_changes;
my @stored = split /<tag>/, $app->diary->entries->{todays_date()}[0];
my @pictures = map { $stored[$_ + 1] } grep { $stored[$_] eq 'image' } 0 .. $#stored;
is(scalar @pictures, 2, 'both pictures are stored');
ok(!(grep { !m{^/9j/} } @pictures), 'as JPEG') or diag(map { substr($_, 0, 60) . "\n" } @pictures);
is(scalar(() = $dream->dump('-image', '1.0', 'end')), 3, 'shown again: one inline picture');
is(scalar(() = $dream->dump('-window', '1.0', 'end')), 3, 'and one button');

# From the web: the local server started above.
$interp->insert('end', 'web');
$app->set_active_text($interp);
answer($app,
    { title => qr/^Enter URL of image$/, fill => [$nobody], button => 'OK' },
    { title => qr/^Unable to read this URL, re-enter$/, fill => ["$base/missing.png"], button => 'OK' },
    { title => qr/^Unable to read this URL, re-enter$/, fill => ["$base/pic.png"], button => 'OK' });
run_ok($app, 'no answer, a missing page, then a picture', sub { $app->add_image_from_web });
is(scalar(() = $interp->dump('-image', '1.0', 'end')), 3, 'the picture from the web is placed');

answer($app, { title => qr/^Enter URL of image$/, fill => ["$base/page.html"], button => 'OK' });
run_ok($app, 'a page that is no picture', sub { $app->add_image_from_web });
is(scalar(() = $interp->dump('-image', '1.0', 'end')), 3, 'inserts nothing');

answer($app, { title => qr/^Enter URL of image$/, fill => ["file://$small"], button => 'OK' },
    { title => qr/^Unable to read this URL/, button => 'Cancel' });
run_ok($app, 'a local file address', sub { $app->add_image_from_web });
is(scalar(() = $interp->dump('-image', '1.0', 'end')), 3, 'only http and https are fetched');

# Data the toolkit cannot decode is reported and skipped.
my $out = '';
{
    local *STDOUT;
    open STDOUT, '>', \$out;
    $app->entry_text->post_picture('end', $interp, 'bm90IGEgcGljdHVyZQ==');
}
like($out, qr/^bad image\. data=bm90IGEgcGljdHVyZQ==/, 'undecodable data is reported');

done_testing;
