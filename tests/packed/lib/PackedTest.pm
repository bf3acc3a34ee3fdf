package PackedTest;
# Shared helpers of the packed-executable tests: where the built loader and
# packer are, running real processes with a time limit, packing a script,
# reading a packed file's tail, and a private Xvfb.
use strict;
use warnings;
use Cwd qw(abs_path);
use Exporter 'import';
use FindBin ();
use lib "$FindBin::Bin/../../lib";
use KYX::Contract qw(:all);
use File::Basename qw(dirname);
use File::Temp qw(tempdir);
use Fcntl qw(F_SETFD);
use POSIX qw(WNOHANG);

our @EXPORT = qw($ROOT $KYXL $KYXC $NO_PERL run slurp spew scratch pack_script
                 read_tail parse_records start_xvfb start finish click_window);

our $ROOT    = abs_path(dirname(__FILE__) . '/../../..');
our $BUILD   = $ENV{BUILD} || "$ROOT/build";
our $KYXL    = "$BUILD/kyxl";
our $KYXC    = "$BUILD/kyxc";
our $NO_PERL = "$ROOT/tests/packed/lib/no-perl-run";

for my $file ($KYXL, $KYXC) {
    die "missing $file: run 'make build-packed' first\n" unless -x $file;
}

# A fresh directory for one test file; also its TMPDIR, so every private
# temporary directory of the programs it starts lands inside.
sub scratch {
    my $dir = tempdir('kyx-packed-XXXXXX', TMPDIR => 1, CLEANUP => 1);
    return $dir;
}

sub slurp {
    my ($file) = @_;
    open my $fh, '<:raw', $file or die "$file: $!";
    local $/;
    return scalar <$fh>;
}

sub spew {
    my ($file, $text, $mode) = @_;
    open my $fh, '>:raw', $file or die "$file: $!";
    print {$fh} $text;
    close $fh;
    chmod $mode, $file if defined $mode;
    return $file;
}

# run([command...], env => {NAME => value or undef}, timeout => seconds,
#     cwd => dir, stdin => file)  ->  { status, out, err, timed_out }
# The KYX_* variables of the caller never leak into the child.
sub run {
    my ($cmd, %opt) = @_;
    return finish(start($cmd, %opt), $opt{timeout});
}

# start() runs the command in the background; finish() waits for it (at
# most the timeout, then kills its process group) and collects its output.
sub start {
    my ($cmd, %opt) = @_;
    my $dir = tempdir(CLEANUP => 1);
    my $pid = fork // die "fork: $!";
    if (!$pid) {
        delete $ENV{$_} for grep { /\AKYX_/ } keys %ENV;
        while (my ($k, $v) = each %{ $opt{env} || {} }) {
            if (defined $v) { $ENV{$k} = $v } else { delete $ENV{$k} }
        }
        open STDIN, '<', defined $opt{stdin} ? $opt{stdin} : '/dev/null' or exit 126;
        open STDOUT, '>', "$dir/out";
        open STDERR, '>', "$dir/err";
        chdir $opt{cwd} if $opt{cwd};
        setpgrp(0, 0);
        exec { $cmd->[0] } @$cmd or exit 127;    # never through a shell, even for one word
    }
    return { pid => $pid, dir => $dir };
}

sub finish {
    my ($job, $timeout) = @_;
    my ($pid, $dir) = @$job{qw(pid dir)};
    my ($status, $timed_out);
    my $deadline = time + ($timeout || 60);
    while (1) {
        my $done = waitpid($pid, WNOHANG);
        if ($done == $pid) { $status = $?; last }
        if (time > $deadline) {
            kill 'KILL', -$pid;
            waitpid($pid, 0);
            ($status, $timed_out) = ($?, 1);
            last;
        }
        select undef, undef, undef, 0.05;
    }
    return {
        status    => $status & 127 ? 128 + ($status & 127) : $status >> 8,
        out       => slurp("$dir/out"),
        err       => slurp("$dir/err"),
        timed_out => $timed_out,
    };
}

# Clicks into the first visible window whose title is exactly TITLE, once
# it appears; returns the window id or nothing.
sub click_window {
    my ($display, $title, %opt) = @_;
    my $found = run(['xdotool', 'search', '--sync', '--onlyvisible', '--name', "^\Q$title\E\$"],
                    env => { DISPLAY => $display }, timeout => $opt{timeout} || 60);
    my ($id) = $found->{out} =~ /(\d+)/ or return;
    my ($x, $y) = (10, 10);
    if ($opt{from_bottom}) {      # e.g. a button packed below everything else
        my $geometry = run(['xdotool', 'getwindowgeometry', '--shell', $id], env => { DISPLAY => $display });
        my ($w) = $geometry->{out} =~ /^WIDTH=(\d+)/m;
        my ($h) = $geometry->{out} =~ /^HEIGHT=(\d+)/m;
        ($x, $y) = (int($w / 2), $h - $opt{from_bottom});
    }
    run(['xdotool', 'mousemove', '--window', $id, $x, $y, 'click', 1], env => { DISPLAY => $display });
    return $id;
}

# Packs SCRIPT with build/kyxc; extra kyxc arguments go before the script.
sub pack_script {
    my ($script, $output, @args) = @_;
    my $r = run([$KYXC, '-q', @args, '-o', $output, $script], timeout => 300);
    die "kyxc failed for $script ($r->{status}):\n$r->{out}$r->{err}" if $r->{status};
    return $output;
}

# The trailer of a packed file: { magic, length, cache, loader_length, size }.
sub read_tail {
    my ($file) = @_;
    my $data = slurp($file);
    my $size = length $data;
    my $trailer = substr $data, -TRAILER_SIZE;
    my $length = unpack 'N', substr($trailer, LENGTH_OFFSET, 4);
    return {
        data          => $data,
        size          => $size,
        magic         => substr($trailer, MAGIC_OFFSET),
        length        => $length,
        cache_block   => substr($trailer, 0, CACHE_BLOCK_SIZE),
        cache         => (substr($trailer, 0, CACHE_NAME_FIELD) =~ /\A([^\0]*)/)[0],
        loader_length => $size - AFTER_REGION_SIZE - $length,
    };
}

# FILE records from the start of the archive region: list of
# { name, crc, path, content, offset }, and the offset where they end.
sub parse_records {
    my ($tail) = @_;
    my $data = $tail->{data};
    my $pos = $tail->{loader_length};
    my @records;
    while (substr($data, $pos, 4) eq 'FILE') {
        my $start = $pos;
        my $n = unpack 'N', substr($data, $pos + 4, 4);
        my $name = substr($data, $pos + 8, $n);
        my $m = unpack 'N', substr($data, $pos + 8 + $n, 4);
        my $content = substr($data, $pos + 12 + $n, $m);
        my ($crc, $path) = $name =~ m{\A([0-9a-f]{8})/(.*)\z}s;
        push @records, { name => $name, crc => $crc, path => $path,
                         content => $content, offset => $start };
        $pos += 12 + $n + $m;
    }
    return (\@records, $pos);
}

# A private X server on a free display; killed when the test ends.
my @xvfb;
sub start_xvfb {
    pipe my $r, my $w or die "pipe: $!";
    fcntl($w, F_SETFD, 0) or die "fcntl: $!";    # Xvfb writes the display here
    my $pid = fork // die "fork: $!";
    if (!$pid) {
        close $r;
        open STDERR, '>', '/dev/null';
        open STDOUT, '>', '/dev/null';
        exec 'Xvfb', '-displayfd', fileno($w), '-nolisten', 'tcp', '-noreset', '-screen', '0', '800x600x24'
            or exit 127;
    }
    close $w;
    my $display = <$r>;
    close $r;
    die "Xvfb did not start\n" unless defined $display && $display =~ /(\d+)/;
    push @xvfb, $pid;
    return ":$1";
}

END {
    local $?;    # keep the test's own exit status
    for my $pid (@xvfb) { kill 'TERM', $pid; waitpid $pid, 0 }
}

1;
