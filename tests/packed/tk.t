# A packed Tk program with the system's Perl hidden, under a private Xvfb:
# it opens a real window, finds the GUI library's bitmaps in its archive,
# answers a click and leaves through Tk's exit with status 3.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use PackedTest;

my $dir = scratch();
my $display = start_xvfb();

my $script = spew("$dir/tkdemo.pl", <<'EOS');
use strict; use warnings; use Tk;
my $mw = MainWindow->new(-title => 'kyxtkdemo');
my $xbm = Tk->findINC('cbxarrow.xbm');
print 'bitmap=', (defined $xbm && -s $xbm ? 'found' : 'missing'), "\n";
$mw->Button(-bitmap => '@' . $xbm, -command => sub { print 'clicked, mapped=', $mw->ismapped, "\n"; exit 3 })
   ->pack(-fill => 'both', -expand => 1, -ipadx => 40, -ipady => 40);
$mw->Text(-height => 2)->pack;
MainLoop;
print "not reached\n";
EOS

for my $mode (['cache mode', []], ['clean mode', ['--clean']]) {
    my ($label, $args) = @$mode;
    my $packed = pack_script($script, "$dir/tkdemo", @$args);
    my $job = start([$NO_PERL, $packed], env => { DISPLAY => $display, TMPDIR => $dir });
    ok(click_window($display, 'kyxtkdemo'), "$label: the window appears");
    my $r = finish($job, 60);
    ok(!$r->{timed_out}, "$label: the program ended");
    is($r->{status}, 3, "$label: exit status 3 through Tk's exit") or diag $r->{err};
    is($r->{out}, "bitmap=found\nclicked, mapped=1\n", "$label: bitmap found, click handled in the mapped window");
}

done_testing;
