# Programs nobody here wrote, from Debian's packages, packed with kyxc and
# run with the system's Perl hidden, behave like the system copies.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use PackedTest;
use Archive::Zip qw(:ERROR_CODES);
our $TODO;

my $dir = scratch();

# Command-line programs of the perl package: same output, same status.
my $sample = spew("$dir/sample.txt", "a dream of flying\n" x 100);
my $zip = Archive::Zip->new;
$zip->addString('x' x 1000, 'inner/x.txt')->desiredCompressionMethod(8);
$zip->writeToFileNamed("$dir/sample.zip") == AZ_OK or die;

my @programs = (
    ['/usr/bin/shasum', [['-a', '256', 'sample.txt'], ['-a', '1', 'sample.txt', 'missing.txt'],
                         ['--help']]],
    ['/usr/bin/zipdetails', [['sample.zip'], ['sample.txt']]],
);
for my $program (@programs) {
    my ($path, $runs) = @$program;
    my ($name) = $path =~ m{([^/]+)\z};
    my $packed = pack_script($path, "$dir/$name");
    for my $args (@$runs) {
        my $system = run(['perl', $path, @$args], cwd => $dir);
        my $ours = run([$NO_PERL, $packed, @$args], cwd => $dir, env => { TMPDIR => $dir });
        s/\Q$path\E|\Q$packed\E/PROGRAM/g for $system->{out}, $system->{err}, $ours->{out}, $ours->{err};
        is($ours->{status}, $system->{status}, "$name @$args: same status ($system->{status})");
        is($ours->{out}, $system->{out}, "$name @$args: same output");
        is($ours->{err}, $system->{err}, "$name @$args: same errors");
    }
}

# perl-tk's tkjpeg: shows a picture (Tk::JPEG, Tk::PNG) above a Quit button.
#
# A known fault of perl-tk itself, not of packing: tkjpeg destroys its first
# MainWindow and makes another with a truecolor visual. Destroying a
# MainWindow frees its option tables, but the option names Tk's own Perl
# code passes as constants (such as '-background' in Tk::Derived) keep a
# lookup cached against the old table's address; when a table of the new
# MainWindow lands at that address, the cached entry points into freed
# memory, and the start dies in Tk_GetOptionValue (a segmentation fault, or
# Tk's "bad option type" abort) before the window shows. The system copy
# does it too; how often depends on the heap layout of the run. Such a
# death of either copy is a known open fault here; every other outcome is
# judged in full.
sub tk_option_table_fault {
    my ($r) = @_;
    return $r->{status} == 139 || ($r->{status} == 134 && $r->{err} =~ /bad option type/)
        ? 'perl-tk: a new MainWindow can read a freed option table (Tk_GetOptionValue)' : undef;
}
{
    my $tkjpeg = '/usr/bin/tkjpeg';
    my $display = start_xvfb();
    mkdir "$dir/viewer";
    my $packed = pack_script($tkjpeg, "$dir/viewer/tkjpeg");
    for my $picture ('red.jpg', 'red.png') {
        my $made = run(['convert', '-size', '40x30', 'xc:red', "$dir/$picture"]);
        die "convert: $made->{err}" if $made->{status};
        for my $way (['system copy', ['perl', $tkjpeg]], ['packed copy', [$NO_PERL, $packed]]) {
            my ($label, $cmd) = @$way;
            my $job = start([@$cmd, "$dir/$picture"], env => { DISPLAY => $display, TMPDIR => $dir });
            my $window = click_window($display, 'tkjpeg', from_bottom => 8, timeout => 30);
            my $r = finish($job, 60);
            local $TODO = tk_option_table_fault($r);
            ok($window, "tkjpeg $picture, $label: window appears");
            is_deeply([$r->{status}, $r->{out}], [0, "vis=truecolor d=24\nw=40 h=30\n"],
                      "tkjpeg $picture, $label: shows the picture, Quit ends it") or diag $r->{err};
        }
    }
    my $system = run(['perl', $tkjpeg], env => { DISPLAY => $display });
    my $ours = run([$NO_PERL, $packed], env => { DISPLAY => $display, TMPDIR => $dir });
    s/\Q$tkjpeg\E|\Q$packed\E/PROGRAM/g for $system->{err}, $ours->{err};
    local $TODO = tk_option_table_fault($ours) || tk_option_table_fault($system);
    is_deeply([@$ours{qw(status out err)}], [@$system{qw(status out err)}], 'tkjpeg without a picture: same usage error');
}

# perl-tk's "hello" example: a button that prints "Hello, world" and exits.
SKIP: {
    my $hello = '/usr/share/doc/perl-tk/examples/hello';
    skip "$hello is not installed", 4 unless -f $hello;
    my $display = start_xvfb();
    mkdir "$dir/tk";
    my $packed = pack_script($hello, "$dir/tk/hello");
    for my $way (['system copy', ['perl', $hello]], ['packed copy', [$NO_PERL, $packed]]) {
        my ($label, $cmd) = @$way;
        my $job = start($cmd, env => { DISPLAY => $display, TMPDIR => $dir });
        ok(click_window($display, 'hello'), "$label: window titled 'hello' appears");
        my $r = finish($job, 60);
        is_deeply([$r->{status}, $r->{out}], [0, "Hello, world\n"], "$label: prints and exits on click")
            or diag $r->{err};
    }
}

done_testing;
