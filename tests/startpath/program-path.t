# Where a program lives, by the launcher's rule (kyx_program_from_name, run
# by build/native/kyx-progpath) and by the Perl one (KYX::SetupProgname,
# which the bootstrap carries): generated PATH lists, names and private
# directories over a tree of executables, plain files, directories and
# links must get the same answers. A few of them are then run through the
# bootstrap under a stock perl, which must start the very file named.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib", "$FindBin::Bin/../packed/lib";
use PackedTest;
use Test::More;
use Cwd qw(abs_path getcwd);
use File::Copy qw(copy);
use KYX::SetupProgname ();

my $tool = "$PackedTest::BUILD/native/kyx-progpath";
plan skip_all => "no $tool: run 'make build-native'" unless -x $tool;
my $bootstrap = "$PackedTest::BUILD/native/gen/kyx-launcher/bootstrap.pl";

my $dir = abs_path(scratch());
my $show = spew("$dir/show.pl", 'print "ran=$ENV{KYX_PROGNAME}\n";');
my $packed = pack_script($show, "$dir/show");

mkdir "$dir/$_" for qw(a b b/sub c skip);
copy($packed, "$dir/$_") && chmod 0755, "$dir/$_" for qw(a/app b/app b/sub/app skip/app c/tool);
spew("$dir/b/tool", "not executable\n", 0644);
spew("$dir/a/empty", '', 0755);
mkdir "$dir/c/app";    # a directory is never the program
symlink "$dir/b/app", "$dir/a/link" or die "symlink: $!";

my @dirs = ($dir, "$dir/b", "$dir/c");
my @names = (qw(app tool empty link missing sub/app ./app ../a/app), "$dir/a/app");
my @entries = ('', '.', '..', 'a', 'b', 'sub', '/', '/nonexistent', map { ("$dir/$_", "$dir/$_/", "$dir/$_//") } qw(a b c skip));
my @skips = (undef, '', "$dir/skip", "$dir/a", "$dir/skip/");

my $seed = $ENV{KYX_TEST_SEED} // time;
srand $seed;
note "cases from seed $seed (KYX_TEST_SEED repeats them)";
sub pick { return $_[rand @_] }

my @cases;
while (@cases < 3000) {
    my %case = (cwd => pick(@dirs), name => pick(@names), skip => pick(@skips));
    $case{path} = join ':', map { pick(@entries) } 1 .. int rand 6 unless rand() < 0.1;
    # A name inside the private directory is the Perl rule's alone: the
    # host leaves such a start unplanned, to the bootstrap.
    next if defined $case{skip} && length $case{skip} && index($case{name}, $case{skip}) >= 0;
    push @cases, \%case;
}

my $cases_file = "$dir/cases";
open my $out, '>', $cases_file or die "$cases_file: $!";
for my $c (@cases) {
    print {$out} join("\t", $c->{cwd}, $c->{name}, defined $c->{skip} ? (1, $c->{skip}) : (0, ''),
                      defined $c->{path} ? (1, $c->{path}) : (0, '')), "\n";
}
close $out;
my $native = run([$tool], stdin => $cases_file, timeout => 120);
is($native->{status}, 0, 'the launcher\'s rule answers every case') or diag $native->{err};
my @by_launcher = split /\n/, $native->{out}, -1;
pop @by_launcher;

my $here = getcwd();
my (@differ, %answers, %plain);
for my $i (0 .. $#cases) {
    my $c = $cases[$i];
    chdir $c->{cwd} or die "$c->{cwd}: $!";
    my $perl = KYX::SetupProgname::find_program($c->{name}, from_env => 1, path => $c->{path}, temp => $c->{skip});
    my $launcher = $by_launcher[$i] // '(none)';
    my $answer = $launcher =~ s{\A\Q$dir\E}{}r;
    $answers{$answer} = $c;
    # What the bootstrap can be asked to run: a copy of the packed program.
    my $file = $launcher =~ m{\A/} ? $launcher : "$c->{cwd}/$launcher";
    $plain{$answer} = $c if !defined $c->{skip} && -f $file && -x _ && -s _;
    push @differ, "in $c->{cwd}: '$c->{name}' along '" . ($c->{path} // '(unset)') . "' past '"
                . ($c->{skip} // '(none)') . "': launcher '$launcher', Perl '$perl'" if $perl ne $launcher;
}
chdir $here;
is(scalar @by_launcher, scalar @cases, 'one answer a case');
is_deeply(\@differ, [], 'the launcher and the Perl rule agree on every case')
    or diag join "\n", @differ[0 .. ($#differ < 9 ? $#differ : 9)];
# The cases reach every kind of answer, so agreeing says something.
for my $answer ('/a/app', '/b/app', '/skip/app', '/c/tool', '/a/link', './app', '../a/app', 'missing', 'tool') {
    ok($answers{$answer}, "some case answers '$answer'");
}

# Run under a stock perl, the bootstrap starts the file the rule names. It
# is given a private directory of our naming, which no case's PATH or name
# holds (one set by hand, such as a case's, it would not take).
my $user = getpwuid($>);
my $given = "$dir/kyx-$user/cache-given";
mkdir "$dir/$_", 0700 for "kyx-$user", "kyx-$user/cache-given";
for my $answer (grep { $plain{$_} } '/a/app', '/b/app', '/skip/app', '/c/tool', '/a/link', './app') {
    my $c = $plain{$answer};
    (my $want = $answer) =~ s{\A/}{$dir/};
    my $r = run([$^X, $bootstrap], cwd => $c->{cwd},
                env => { KYX_INITIALIZED => 1, KYX_PROGNAME => $c->{name}, PATH => $c->{path}, KYX_TEMP => $given });
    my ($ran) = $r->{out} =~ /^ran=(.*)$/m;
    is(defined $ran ? abs_path($ran) : '(nothing ran)', abs_path($want =~ m{\A/} ? $want : "$c->{cwd}/$want"),
       "the bootstrap runs the file '$c->{name}' names along '" . ($c->{path} // '') . "'")
        or diag $r->{err};
}

done_testing;
