#!/usr/bin/perl
# Where a start's instructions go: for each callgrind profile given (one per
# process), its total, the share of each object (the program's image, the
# dynamic linker, the C library, the interpreter library where one is
# loaded), and the inclusive count of the stages of a start that it reached.
use strict;
use warnings;

my $usage = <<'EOS';
Usage: callgrind-objects.pl PROFILE...

PROFILE is what valgrind --tool=callgrind wrote for one process. For each:
  COMMAND: TOTAL
    N  object            (objects with at least 0.5% of the total)
    stages: NAME N, ...  (inclusive counts: the dynamic linker's start and
                         relocation, lazy binding, the interpreter's
                         construct, parse, run and destruct, our launcher's
                         check of its carried files, our host's check of the
                         unpacked tree and its start plan)
Needs callgrind_annotate (valgrind).
EOS

my @stages = qw(_dl_start _dl_relocate_object _dl_fixup perl_construct perl_parse perl_run perl_destruct
                kyx_carried_all_intact kyx_plan_start kyx_read_unpacked);

exit main(@ARGV);

sub main {
    my @profiles = @_;
    if (!@profiles || $profiles[0] =~ /\A-(?:h|-help)\z/) {
        print $usage;
        return @profiles ? 0 : 2;
    }
    for my $profile (@profiles) {
        my ($total, $command, %by_object, %inclusive) = (0, $profile);
        for (annotate($profile)) {
            my ($ir, $what) = @$_;
            if ($what =~ /PROGRAM TOTALS/) { $total = $ir; next }
            # Functions the dynamic linker inlined from its headers carry no object.
            my $object = $what =~ /\[([^\]]+)\]\s*\z/ ? $1 =~ s{.*/}{}r : 'ld-linux (inlined)';
            $by_object{$object} += $ir;
        }
        for (annotate($profile, '--inclusive=yes')) {
            my ($ir, $what) = @$_;
            my ($function) = $what =~ /:(\w+)(?:\(|\s|\z)/ or next;
            $inclusive{$function} //= $ir;    # the first line is the largest
        }
        open my $fh, '<', $profile or die "$profile: $!\n";
        while (<$fh>) { if (/^cmd:\s*(.*)/) { $command = $1; last } }
        printf "%s: %d\n", $command, $total;
        printf "    %9d  %s\n", $by_object{$_}, $_
            for sort { $by_object{$b} <=> $by_object{$a} } grep { $by_object{$_} * 200 >= $total } keys %by_object;
        my @reached = grep { $inclusive{$_} } @stages;
        print '    stages: ', join(', ', map { "$_ $inclusive{$_}" } @reached), "\n" if @reached;
    }
    return 0;
}

# [instructions, "file:function [object]"] for each line callgrind_annotate prints.
sub annotate {
    my ($profile, @options) = @_;
    open my $out, '-|', 'callgrind_annotate', '--threshold=100', @options, $profile
        or die "callgrind_annotate: $!\n";
    my @lines = map { /^\s*([\d,]+)\s+\(\s*[\d.]+%\)\s+(.*)$/ ? [$1 =~ tr/,//dr, $2] : () } <$out>;
    close $out or die "callgrind_annotate failed on $profile\n";
    return @lines;
}
