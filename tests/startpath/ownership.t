# Whose is what on the start path: a cache belongs to one build, whatever
# name -T gives it; a run holds what it uses, so no other start replaces or
# removes it; only caches nobody used for 30 days go; and in a directory the
# user gives (KYX_GLOBAL_TEMP, or KYX_TEMP set by hand) nothing but names of
# ours is made, the program file least of all. Each case returns its
# problems; empty is good.
use strict;
use warnings;
use Test::More;
use FindBin;
use File::Path qw(make_path);
use lib "$FindBin::Bin/lib", "$FindBin::Bin/../packed/lib";
use PackedTest;
use StartPath;

my $dir = scratch();
(my $me = getpwuid($>)) =~ s/[^A-Za-z0-9]/_/g;

# A program that prints its module's greeting once FLAG exists (at once
# without one): the module is loaded only then, so it comes from the tree
# while other starts come and go. TEXT is the greeting, five letters.
# NAME1 and NAME2 are built from one source directory and differ in
# nothing else.
sub waiting_program {
    my ($name, $text, @kyxc_args) = @_;
    my $src = "$dir/src-" . ($name =~ s/\d+\z//r);
    make_path("$src/lib");
    spew("$src/lib/Greeting.pm", "package Greeting;\nsub greeting { return \"$text \@_\" }\n1;\n");
    # One script name for all: builds that differ only in the greeting have
    # the same size.
    my $script = spew("$src/tool.pl", <<'EOS');
use strict;
use warnings;
my $flag = $ENV{FLAG};
if ($flag) {
    open my $up, '>', "$flag.up" or die $!;
    close $up;
    select undef, undef, undef, 0.02 until -e $flag;
}
require Greeting;
print Greeting::greeting(@ARGV), "\n";
exit 0;
EOS
    return pack_script($script, "$dir/$name", '-I', "$src/lib", '-M', 'Greeting', @kyxc_args);
}

sub wait_for {
    my ($file) = @_;
    for (1 .. 1500) { return 1 if -e $file; select undef, undef, undef, 0.02 }
    return 0;
}

sub outcome { my ($r) = @_; return "$r->{status} $r->{out}$r->{err}" }

# Runs DURING while the waiting program COMMAND runs (it has come up, its
# module not yet loaded), then lets it finish. Problems: when the outcomes
# of the two are not what WANT says (the run DURING returns, then the
# waiting one's).
my $flags = 0;
sub while_running {
    my ($command, $env, $during, @want) = @_;
    my $flag = "$dir/flag-" . ++$flags;
    my $job = start($command, env => { %$env, FLAG => $flag });
    my $up = wait_for("$flag.up");
    my $r = $up ? $during->() : undef;
    spew($flag, '');
    my $done = finish($job, 60);
    return 'the waiting program never came up: ' . outcome($done) if !$up;
    my @problems;
    push @problems, 'meanwhile: ' . outcome($r) if outcome($r) ne $want[0];
    push @problems, 'the waiting one: ' . outcome($done) if outcome($done) ne $want[1];
    return @problems;
}

# Writes an old use record into every cache under base and forgets the last
# sweep, so the next start sweeps.
sub age_caches {
    my ($base, $days) = @_;
    for my $cache (cache_dirs($base)) {
        spew("$cache/.kyx-use", sprintf("%020d\n", time - $days * 24 * 3600));
    }
    unlink "$base/kyx-$me/.kyx-swept";
}

my %cases = (
    'two builds under one -T name run their own code' => sub {
        my $base = "$dir/base-two";
        mkdir $base;
        my $old = waiting_program('build1', 'hello', '-T', 'shared');
        # A build of the same size (deflate may make one byte of difference).
        my ($new, $text);
        for my $try (qw(howdy hallo hullo jello helly)) {
            ($new, $text) = (waiting_program('build2', $try, '-T', 'shared'), $try);
            last if -s $new == -s $old;
        }
        return "no build of the same size" if -s $old != -s $new;
        my @problems;
        for my $round (1 .. 2) {
            for my $case ([$old, 'hello'], [$new, $text]) {
                my $r = run([$case->[0], 'there'], env => { TMPDIR => $base }, timeout => 60);
                push @problems, "round $round, $case->[1]: " . outcome($r) if outcome($r) ne "0 $case->[1] there\n";
            }
        }
        my @caches = cache_dirs($base);
        push @problems, scalar(@caches) . ' cache directories, not 2' if @caches != 2;
        push @problems, "$_ does not begin with cache-shared-" for grep { !m{/cache-shared-[0-9a-f]{16}\z} } @caches;
        return @problems;
    },
    'another build under the same name leaves a running program alone' => sub {
        my $base = "$dir/base-running";
        mkdir $base;
        my $first = waiting_program('first', 'hello', '-T', 'same');
        my $other = waiting_program('other', 'other', '-T', 'same');
        return while_running([$first, 'there'], { TMPDIR => $base },
                             sub { run([$other, 'there'], env => { TMPDIR => $base }, timeout => 60) },
                             "0 other there\n", "0 hello there\n");
    },
    'a start removes caches unused for 30 days, never one in use' => sub {
        my $base = "$dir/base-age";
        mkdir $base;
        my $held = waiting_program('held', 'hello', '-T', 'held');
        my $idle = waiting_program('idle', 'hello', '-T', 'idle');
        my $recent = waiting_program('recent', 'hello', '-T', 'recent');
        my $sweeper = waiting_program('sweeper', 'hello', '-T', 'sweeper');
        run([$_, 'x'], env => { TMPDIR => $base }, timeout => 60) for $idle, $recent;
        my %was;
        my @problems = while_running([$held, 'there'], { TMPDIR => $base }, sub {
            %was = map { m{/cache-(\w+)-} ? ($1 => $_) : () } cache_dirs($base);
            age_caches($base, 31);
            spew("$was{recent}/.kyx-use", sprintf("%020d\n", time - 29 * 24 * 3600));
            # The caches' files are new: only the record counts.
            run([$sweeper, 'x'], env => { TMPDIR => $base }, timeout => 60);
        }, "0 hello x\n", "0 hello there\n");
        push @problems, 'the unused cache stayed' if -e $was{idle};
        push @problems, 'the cache in use went' if !-e $was{held};
        push @problems, 'the recently used cache went' if !-e $was{recent};
        push @problems, 'something of the removal is left' if glob("$base/kyx-$me/gone-*");
        return @problems;
    },
    'a clean-mode start leaves the directory of a live run in another pid namespace' => sub {
        return () if $> != 0;    # unshare -p needs root
        my $base = "$dir/base-pidns";
        mkdir $base;
        my $prog = waiting_program('inner', 'hello', '--clean');
        # Some processes first, so the run's id inside means nothing outside.
        return while_running(['unshare', '-p', '-f', '--mount-proc', 'sh', '-c',
                              'for i in $(seq 50); do /bin/true; done; exec "$0" there', $prog], { TMPDIR => $base },
                             sub { run([$prog, 'outside'], env => { TMPDIR => $base }, timeout => 60) },
                             "0 hello outside\n", "0 hello there\n");
    },
    'KYX_GLOBAL_TEMP gets our names alone, and the program stays whole' => sub {
        my $home = "$dir/home";
        make_path("$home/inc", "$home/bin");
        my %mine = ('thesis.2023.old' => 'thesis', 'photos.2019.1.tmp' => 'photos', 'inc/config.h' => '#define X 1',
                    'temp-1' => 'not a directory of ours');
        spew("$home/$_", $mine{$_}) for keys %mine;
        my $prog = waiting_program('hello', 'hello');
        spew("$home/bin/hello", slurp($prog), 0755);
        my @problems;
        for my $case ([$home, "$home/bin"], ['.', "$home/bin"], [$home, $home]) {
            my ($given, $cwd) = @$case;
            for my $clean (undef, 1) {
                my $r = run(['./bin/hello', 'there'], cwd => $home,
                            env => { KYX_GLOBAL_TEMP => $given, KYX_GLOBAL_CLEAN => $clean, TMPDIR => "$dir/none" })
                    if $cwd eq $home;
                $r = run(['./hello', 'there'], cwd => $cwd,
                         env => { KYX_GLOBAL_TEMP => $given, KYX_GLOBAL_CLEAN => $clean, TMPDIR => "$dir/none" })
                    if $cwd ne $home;
                push @problems, "$given from $cwd: " . outcome($r) if outcome($r) ne "0 hello there\n";
            }
        }
        push @problems, "$_ changed or gone" for grep { !-f "$home/$_" || slurp("$home/$_") ne $mine{$_} } sort keys %mine;
        push @problems, 'the program changed' if slurp("$home/bin/hello") ne slurp($prog);
        opendir my $dh, "$home/bin" or die $!;
        my @added = grep { !/\A(?:\.\.?|hello|kyx-\Q$me\E)\z/ } readdir $dh;
        opendir $dh, $home or die $!;
        push @added, grep { !/\A(?:\.\.?|bin|inc|kyx-\Q$me\E)\z/ && !exists $mine{$_} } readdir $dh;
        push @problems, "added: @added" if @added;
        return @problems;
    },
    'a host started by hand with KYX_TEMP never writes there' => sub {
        my $etc = "$dir/etc";
        mkdir $etc, 0755;
        spew("$etc/passwd", 'root');
        my $prog = waiting_program('byhand', 'hello');
        my $r = run(["$PackedTest::BUILD/native/kyx-host", 'there'], timeout => 60,
                    env => { KYX_INITIALIZED => 1, KYX_TEMP => $etc, KYX_PROGNAME => $prog, TMPDIR => "$dir/byhand" });
        opendir my $dh, $etc or die $!;
        my @added = grep { !/\A(?:\.\.?|passwd)\z/ } readdir $dh;
        return (@added ? "added to it: @added" : (), outcome($r) =~ /\A0 / ? () : 'it failed: ' . outcome($r));
    },
);

for my $label (sort keys %cases) {
    is(join('; ', $cases{$label}->()), '', $label);
}

done_testing;
