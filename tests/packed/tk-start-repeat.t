# Many starts of one packed Tk program, with the system's Perl hidden, under
# a private Xvfb: first starts racing each other to unpack into a shared
# fresh directory, then warm starts two at a time, then clean-mode starts.
# The program loads Tk::PNG and Tk::JPEG, shows both pictures above a
# button, and ends itself once its window is mapped; every start must end
# that way. Any start that dies (a crash while the shared objects are
# loaded or the second interpreter comes up) fails with its status.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use PackedTest;

my $dir = scratch();
my $display = start_xvfb();

for my $picture ('red.png', 'red.jpg') {
    my $made = run(['convert', '-size', '40x30', 'xc:red', "$dir/$picture"]);
    die "convert: $made->{err}" if $made->{status};
}
my $script = spew("$dir/tkstart.pl", <<'EOS');
use strict; use warnings; use Tk; use Tk::PNG; use Tk::JPEG;
my $mw = MainWindow->new(-title => 'kyxtkstart');
my @sizes;
for my $file (@ARGV) {
    my $photo = $mw->Photo(-file => $file);
    push @sizes, $photo->width . 'x' . $photo->height;
    $mw->Label(-image => $photo)->pack;
}
$mw->Button(-text => 'Quit', -command => sub { $mw->destroy })->pack;
$mw->waitVisibility;
print "shown @sizes mapped=", $mw->ismapped, "\n";
$mw->after(10, sub { $mw->destroy });
MainLoop;
EOS
my $expected = "shown 40x30 40x30 mapped=1\n";

# Runs COUNT starts of PACKED, AT_ONCE at a time, with TMPDIR as given;
# one test per start that did not end as expected, else one in all.
sub starts {
    my ($label, $packed, $tmpdir, $count, $at_once) = @_;
    my @bad;
    for (my $done = 0; $done < $count; $done += $at_once) {
        my @jobs = map {
            start([$NO_PERL, $packed, "$dir/red.png", "$dir/red.jpg"],
                  env => { DISPLAY => $display, TMPDIR => $tmpdir })
        } 1 .. ($at_once < $count - $done ? $at_once : $count - $done);
        for my $job (@jobs) {
            my $r = finish($job, 120);
            push @bad, $r unless $r->{status} == 0 && $r->{out} eq $expected && !$r->{timed_out};
        }
    }
    ok(!@bad, "$label: all $count starts showed the window and ended with status 0")
        or diag join "\n", map { "status $_->{status}: $_->{out}$_->{err}" } @bad;
}

my $packed = pack_script($script, "$dir/tkstart");
mkdir "$dir/first" or die "$dir/first: $!";
starts('first starts, three at once into one fresh directory', $packed, "$dir/first", 3, 3);
starts('warm starts, two at a time', $packed, "$dir/first", 12, 2);

my $clean = pack_script($script, "$dir/tkstart-clean", '--clean');
starts('clean-mode starts, two at a time', $clean, $dir, 4, 2);

done_testing;
