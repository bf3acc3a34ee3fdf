#!/usr/bin/perl
# Packs every Perl program of the Debian packages in corpus.txt with kyxc and
# no options, runs the system copy and the packed one on the same typical
# invocation (the packed one with Perl and the non-base C libraries hidden:
# see hide-run), and prints one line per program: program, result, seconds
# to pack, size of the packed file; then the totals. A program whose packed
# copy answers differently in any way (status, standard output, standard
# error) is a failure line. Run by hand as root (it needs unshare -m):
#   perl bench/packed/corpus.pl [--install] [--only NAME,...]
# --install first installs the packages of the list with apt-get.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/../../tools/lib";
use File::Basename qw(basename);
use File::Temp qw(tempdir);
use Getopt::Long;
use Time::HiRes qw(time);
use KYX::Packer::SharedLibs;

my ($install, $only, $help);
GetOptions('install' => \$install, 'only=s' => \$only, 'h|help' => \$help) or exit 2;
if ($help) {
    print "Usage: $0 [--install] [--only PROGRAM,...]\n",
          "Packs the Perl programs of the packages in bench/packed/corpus.txt and compares each with the system copy.\n";
    exit 0;
}
my $root = "$FindBin::Bin/../..";
my $kyxc = $ENV{KYXC} || "$root/build/kyxc";
my $hide = "$FindBin::Bin/hide-run";
die "corpus.pl: no $kyxc (make build-packed)\n" unless -x $kyxc;

# corpus.txt: "PACKAGE" takes every Perl program the package installs,
# run with --help; "PACKAGE PROGRAM ARGS..." gives one program's
# invocation (an argument "-" means: no arguments).
my (@packages, %args);
open my $list, '<', "$FindBin::Bin/corpus.txt" or die "corpus.pl: corpus.txt: $!\n";
while (<$list>) {
    next if /\A\s*(?:#|\z)/;
    my ($package, $program, @rest) = split;
    push @packages, $package unless grep { $_ eq $package } @packages;
    $args{$program} = [grep { $_ ne '-' } @rest] if defined $program;
}
system('apt-get', 'install', '-y', '--no-install-recommends', @packages) == 0 || die "corpus.pl: apt-get failed\n"
    if $install;

my %wanted = map { $_ => 1 } split /,/, $only // '';
my @programs;
for my $package (@packages) {
    for my $path (sort split /\n/, `dpkg -L $package 2>/dev/null`) {
        next unless $path =~ m{\A/usr/(?:s?bin|games)/[^/]+\z} && -f $path && !-l $path && is_perl($path);
        next if %wanted && !$wanted{ basename($path) };
        push @programs, [$package, $path];
    }
}

my @LIBDIRS = sort { length $b <=> length $a } grep { !ref && m{\A/} } @INC;
my $work = tempdir('kyx-corpus-XXXXXX', TMPDIR => 1, CLEANUP => 1);
my $libs = "$work/hidden-libs";
write_hidden_libs($libs);
printf "%-28s %-24s %-9s %8s %12s\n", 'program', 'package', 'result', 'pack s', 'size';
my (%total, $pack_seconds, $bytes);
for my $entry (@programs) {
    my ($package, $path) = @$entry;
    my $name = basename($path);
    my @args = @{ $args{$name} // ['--help'] };
    my $dir = "$work/$name";
    mkdir $dir;
    mkdir "$dir/home";
    my $system = run_in($dir, [$path, @args]);
    # A program whose own two runs differ (time, random order) cannot be
    # compared: it is counted apart.
    my $again = run_in($dir, [$path, @args]);
    my $started = time;
    my $pack = run_in($dir, [$kyxc, '-q', '-o', "$dir/$name", $path], 600);
    my $seconds = time - $started;
    my ($result, $size, $why) = ('same', -s "$dir/$name" // 0, '');
    if (my @vary = grep { $system->{$_} ne $again->{$_} } qw(status out err)) {
        ($result, $why) = ('varies', "the system copy's own runs differ in " . join(', ', @vary));
    } elsif ($system->{status} && ($system->{err} =~ /\ACan't locate \S+ in \@INC/
                                   || $pack->{status} && index($pack->{err}, first_line($system->{err})) >= 0)) {
        ($result, $why) = ('broken', 'the system copy cannot start either: ' . first_line($system->{err}));
    } elsif ($pack->{status}) {
        ($result, $why) = ('no pack', first_line($pack->{err}));
    } else {
        my $packed = run_in($dir, [$hide, $libs, "$dir/$name", @args]);
        # The packed program's $0 is its own path, and its modules' files
        # are in the unpacked tree: messages naming them say LIB/ on both
        # sides.
        for my $stream (qw(out err)) {
            $packed->{$stream} =~ s{\Q$dir/$name\E}{$path}g;
            $packed->{$stream} =~ s{(?:/proc/self/fd/\d+|\Q$dir\E/\S*?)/inc/lib/}{LIB/}g;
            $system->{$stream} =~ s{\Q$_\E/}{LIB/}g for @LIBDIRS;
        }
        my @differ = grep { $system->{$_} ne $packed->{$_} } qw(status out err);
        if (@differ) {
            $result = 'DIFFERS';
            $why = join '; ', map { "$_: " . ($_ eq 'status' ? "$system->{status} vs $packed->{status}" : diff_line($system->{$_}, $packed->{$_})) } @differ;
        }
    }
    $total{$result}++;
    $pack_seconds += $seconds;
    $bytes += $size;
    printf "%-28s %-24s %-9s %8.1f %12d%s\n", $name, $package, $result, $seconds, $size, length $why ? "  $why" : '';
    system('rm', '-rf', $dir);
}
my $count = @programs;
my $compared = $count - ($total{varies} // 0) - ($total{broken} // 0);
printf "\n%d programs of %d packages; %d vary from run to run under the system perl and %d cannot start there,\n"
     . "which are not compared;\n"
     . "of the other %d, %d behave like the system copy (%.1f%%), %d differ, %d could not be packed;\n",
    $count, scalar(grep { my $p = $_; grep { $_->[0] eq $p } @programs } @packages), $total{varies} // 0, $total{broken} // 0,
    $compared, $total{same} // 0, $compared ? 100 * ($total{same} // 0) / $compared : 0,
    $total{DIFFERS} // 0, $total{'no pack'} // 0;
printf "packing took %.0f s in all (%.1f s a program), the packed files %d bytes (%.1f MB a program).\n",
    $pack_seconds, $count ? $pack_seconds / $count : 0, $bytes, $count ? $bytes / $count / 1e6 : 0;

sub is_perl {
    my ($path) = @_;
    open my $fh, '<', $path or return 0;
    my $first = <$fh> // '';
    return $first =~ /\A#!\s*\S*perl\b/;
}

# Runs a command in DIR with a plain, fixed environment and no input.
sub run_in {
    my ($dir, $cmd, $limit) = @_;
    my $pid = fork // die "fork: $!";
    if (!$pid) {
        %ENV = (PATH => '/usr/sbin:/usr/bin:/sbin:/bin', HOME => "$dir/home", LANG => 'C.UTF-8', TERM => 'dumb',
                COLUMNS => 80, TMPDIR => $dir, TZ => 'UTC',
                # the same hash order in both runs: programs print hashes
                PERL_HASH_SEED => 0, PERL_PERTURB_KEYS => 0);
        chdir $dir or exit 126;
        open STDIN, '<', '/dev/null';
        open STDOUT, '>', "$dir/.out";
        open STDERR, '>', "$dir/.err";
        setpgrp;
        # A program gets 60 s, and files of at most 200 MB (an interactive
        # one fed no input may prompt forever; a packed one unpacks its
        # libraries, the largest some 30 MB); packing gets 10 minutes.
        my @limit = $limit ? () : ('sh', '-c', 'ulimit -f 204800; exec "$@"', 'sh');
        exec @limit, 'timeout', '-k', '5', $limit // 60, @$cmd or exit 127;
    }
    waitpid $pid, 0;
    my $status = $?;
    return { status => $status, out => slurp("$dir/.out"), err => slurp("$dir/.err") };
}

# The C libraries the installed native extensions link that the base
# system (its Essential packages) does not need, nor the display stack
# kyxc leaves to the system (a desktop has what it links): hide-run hides
# them.
sub write_hidden_libs {
    my ($file) = @_;
    my %base;
    my $ldd = sub {
        for my $line (split /\n/, `ldd '$_[0]' 2>/dev/null`) {
            $base{$2} = 1 if $line =~ /\A\s*(\S+) => (\/\S+) \(/ && $_[1]->($1);
        }
    };
    my @essential = split /\n/, `dpkg-query -W -f='\${Essential} \${Package}\\n' | awk '\$1 == "yes" { print \$2 }'`;
    for my $path (split /\n/, `dpkg -L @essential 2>/dev/null`) {
        next unless -f $path && !-l $path && ($path =~ /\.so[.\d]*\z/ || -x _);
        next unless KYX::Packer::SharedLibs::needed($path);
        $ldd->($path, sub { 1 });
    }
    my %hidden;
    my @extensions = split /\n/, `find /usr/lib/x86_64-linux-gnu/perl5 /usr/lib/x86_64-linux-gnu/perl /usr/lib/x86_64-linux-gnu/perl-base -name '*.so' 2>/dev/null`;
    for my $so (@extensions) {
        # What the display stack links comes with the display stack.
        for my $line (split /\n/, `ldd '$so' 2>/dev/null`) {
            next unless $line =~ /\A\s*(\S+) => (\/\S+) \(/ && KYX::Packer::SharedLibs::is_system($1);
            $ldd->($2, sub { 1 });
        }
    }
    for my $so (@extensions) {
        for my $lib (KYX::Packer::SharedLibs::linked($so)) {
            $hidden{ $lib->[1] } = 1 unless $base{ $lib->[1] };
        }
    }
    open my $out, '>', $file or die "$file: $!";
    print {$out} map { "$_\n" } sort keys %hidden;
    close $out;
    printf "hidden: Perl, and %d C libraries that native extensions link and the base system does not\n", scalar keys %hidden;
}

sub first_line {
    my ($text) = @_;
    my ($line) = grep { length } split /\n/, $text // '';
    return substr($line // '', 0, 160);
}

# The first line where two texts part.
sub diff_line {
    my ($a, $b) = @_;
    my @a = split /\n/, $a, -1;
    my @b = split /\n/, $b, -1;
    for my $i (0 .. ($#a > $#b ? $#a : $#b)) {
        my ($x, $y) = ($a[$i] // '<none>', $b[$i] // '<none>');
        return 'line ' . ($i + 1) . ': ' . substr($x, 0, 70) . ' | ' . substr($y, 0, 70) if $x ne $y;
    }
    return 'same lines, different ends';
}

sub slurp {
    my ($path) = @_;
    open my $fh, '<:raw', $path or return '';
    read $fh, my $text, 10 * 1024 * 1024;
    return $text // '';
}
