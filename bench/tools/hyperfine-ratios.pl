#!/usr/bin/perl
# The summary every benchmark prints after a hyperfine run: each command's
# wall time and CPU time (user + system, which the other processes of a busy
# machine disturb less), both as ratios to a baseline command of the same run.
use strict;
use warnings;
use Getopt::Long qw(GetOptionsFromArray);
use JSON::PP ();

my $usage = <<'EOS';
Usage: hyperfine-ratios.pl [--markdown] [--target NAME=RATIO]... FILE BASELINE [NAME...]

FILE is what hyperfine --export-json wrote; BASELINE and NAME are command
names in it (hyperfine -n). Without NAMEs every command but the baseline is
compared, in the order of the run.

Text (default): one line per command, the baseline first, with its mean wall
time and CPU time in ms and their ratios to the baseline's.
--markdown  one table row per NAME instead, with the columns
            | Comparison | Ours | Theirs | Ratio | CPU ratio | Target |
--target NAME=RATIO  the wall ratio NAME should stay at or below; the line
            says "met" or "not met". May be given for several commands.
EOS

exit main(@ARGV);

sub main {
    my @args = @_;
    my ($markdown, %target);
    my $ok = GetOptionsFromArray(\@args, 'markdown' => \$markdown, 'target=s' => \%target,
                                 'help|h' => sub { print $usage; exit 0 });
    die $usage unless $ok && @args >= 2;
    my ($file, $baseline, @names) = @args;
    my @results = load($file);
    my %by_name = map { $_->{command} => $_ } @results;
    @names = grep { $_ ne $baseline } map { $_->{command} } @results unless @names;
    for my $name ($baseline, @names, keys %target) {
        next if $by_name{$name};
        die sprintf qq{hyperfine-ratios.pl: no command "%s" in %s (it has: %s)\n}, $name, $file,
            join ', ', map { $_->{command} } @results;
    }
    for my $name (keys %target) {
        die qq{hyperfine-ratios.pl: the target of "$name" is not a number: $target{$name}\n}
            unless $target{$name} =~ /\A(?:\d+\.?\d*|\.\d+)\z/;
    }

    my $base = figures($by_name{$baseline});
    if ($markdown) {
        print markdown_row($_, $baseline, figures($by_name{$_}), $base, $target{$_}) for @names;
    } else {
        my $width = (sort { $b <=> $a } map { length } $baseline, @names)[0];
        print text_line($_, $width, figures($by_name{$_}), $base, $target{$_}) for $baseline, @names;
    }
    return 0;
}

sub load {
    my ($file) = @_;
    open my $fh, '<', $file or die "hyperfine-ratios.pl: cannot read $file: $!\n";
    my $json = do { local $/; <$fh> };
    my $data = eval { JSON::PP::decode_json($json) };
    my $results = ref $data eq 'HASH' ? $data->{results} : undef;
    die "hyperfine-ratios.pl: $file is not a hyperfine --export-json file\n" unless ref $results eq 'ARRAY';
    return @$results;
}

# Mean wall time and CPU time, in seconds.
sub figures {
    my ($result) = @_;
    return { wall => $result->{mean}, cpu => $result->{user} + $result->{system} };
}

sub verdict {
    my ($ratio, $target) = @_;
    return '' unless defined $target;
    return sprintf 'at most %s: %s', $target, $ratio <= $target ? 'met' : 'not met';
}

sub text_line {
    my ($name, $width, $ours, $base, $target) = @_;
    my $wall = $ours->{wall} / $base->{wall};
    my $line = sprintf '%-*s  wall %8.1f ms %6.2fx   cpu %8.1f ms %6.2fx', $width, $name, 1000 * $ours->{wall},
        $wall, 1000 * $ours->{cpu}, $ours->{cpu} / $base->{cpu};
    $line .= '   target ' . verdict($wall, $target) if defined $target;
    return "$line\n";
}

sub markdown_row {
    my ($name, $baseline, $ours, $base, $target) = @_;
    my $wall = $ours->{wall} / $base->{wall};
    return sprintf "| %s / %s | %.1f ms | %.1f ms | %.2f | %.2f | %s |\n", $name, $baseline, 1000 * $ours->{wall},
        1000 * $base->{wall}, $wall, $ours->{cpu} / $base->{cpu}, verdict($wall, $target);
}
