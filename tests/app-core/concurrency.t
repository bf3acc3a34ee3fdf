# Several writers saving one database at the same moment, as separate
# processes: the diary's own save in forked processes and noctilog-db
# load. Every round must end with one whole database holding the data of
# a writer that reported success, .old holding the version before, the
# others told that nothing was written, and no staging file left.
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempdir);
use FindBin;
use POSIX ();
use Noctilog::Database qw(write_database read_database read_file_bytes database_text);

my $dir = tempdir(CLEANUP => 1);
my $tool = "$FindBin::Bin/../../app/script/noctilog-db";
my $rounds = $ENV{ROUNDS} // 50;

sub spew { my ($f, $b) = @_; open my $fh, '>:raw', $f or die "$f: $!"; print {$fh} $b; close $fh }
spew("$dir/pass", "pw\n");

# A diary big enough that a save takes a while, marked with its writer.
sub content {
    my ($tag) = @_;
    my %dreams = map { sprintf('2009%04d', $_) => ["$tag " . ('dream ' x 200), '', 5] } 1 .. 40;
    return (\%dreams, { tag => { $tag => 1 } });
}

sub tag_of {
    my ($file) = @_;
    my ($dreams, $words) = eval { read_database($file, 'pw') } or return "unreadable: $@";
    my ($tag) = keys %{ $words->{tag} };
    my ($want_dreams, $want_words) = content($tag);
    return Test::More::eq_hash($dreams, $want_dreams) && Test::More::eq_hash($words, $want_words)
        ? $tag : "a damaged copy of $tag";
}

# Forked writers, released together: each exits 0 when its save reported
# success, 1 when it was refused because another was saving, 2 otherwise.
sub forked_round {
    my ($round, $n) = @_;
    pipe(my $gate_r, my $gate_w) or die "pipe: $!";
    my %tag_of_pid;
    for my $i (1 .. $n) {
        my $tag = "r$round-w$i";
        my $pid = fork // die "fork: $!";
        if (!$pid) {
            close $gate_w;
            sysread $gate_r, my $byte, 1;
            my $ok = eval { write_database("$dir/forked.db", 'pw', content($tag)) };
            spew("$dir/err-$tag", $@) unless $ok;
            POSIX::_exit($ok ? 0 : $@ =~ /is being saved by another program; nothing was written\n\z/ ? 1 : 2);
        }
        $tag_of_pid{$pid} = $tag;
    }
    close $gate_r;
    close $gate_w;
    my %status;
    while ((my $pid = wait) > 0) { $status{ $tag_of_pid{$pid} } = $? >> 8 }
    return \%status;
}

# noctilog-db load processes, all started first and then given their text
# at once. A load is refused when another holds the lock, or when another
# wrote the database after this one started and before it took the lock.
sub tool_round {
    my ($round, $n) = @_;
    my (%tag_of_pid, %pipe);
    for my $i (1 .. $n) {
        my $tag = "r$round-t$i";
        pipe(my $r, my $w) or die "pipe: $!";
        my $pid = fork // die "fork: $!";
        if (!$pid) {
            close $w;
            open STDIN, '<&', $r or die;
            open STDERR, '>', "$dir/err-$tag" or die;
            exec 'perl', $tool, '--passphrase-file', "$dir/pass", 'load', "$dir/tool.db" or POSIX::_exit(127);
        }
        close $r;
        $tag_of_pid{$pid} = $tag;
        $pipe{$tag} = $w;
    }
    my %text = map { $_ => database_text(content($_)) } keys %pipe;
    for my $tag (sort keys %pipe) { print { $pipe{$tag} } $text{$tag} }
    close $_ for values %pipe;
    my %status;
    while ((my $pid = wait) > 0) {
        my $tag = $tag_of_pid{$pid};
        my $err = read_file_bytes("$dir/err-$tag");
        my $rc = $? >> 8;
        $status{$tag} = $rc == 0 && $err =~ /: written; 40 entries/ ? 0
                      : $rc == 1 && $err !~ /written;/
                        && $err =~ /^noctilog-db: [^\n]* (?:is being saved by another program; nothing was written|was changed by another program [^\n]*--force[^\n]*)\n\z/m ? 1
                      : 2;
        diag "$tag: status $rc: $err" if $status{$tag} == 2;
    }
    return \%status;
}

sub run_rounds {
    my ($name, $file, $n, $round_sub) = @_;
    subtest "$n writers at once, $name" => sub {
        write_database($file, 'pw', content('start'));
        my $previous = 'start';
        my ($contended, $bad) = (0, 0);
        for my $round (1 .. $rounds) {
            my $status = $round_sub->($round, $n);
            my @won = grep { $status->{$_} == 0 } sort keys %$status;
            my @refused = grep { $status->{$_} == 1 } keys %$status;
            $contended++ if @refused;
            my $now = tag_of($file);
            my $old = tag_of("$file.old");
            my @left = glob "$file.new* $file.old.*";
            my @problems;
            push @problems, 'a writer failed otherwise' if grep { $_ == 2 } values %$status;
            push @problems, 'no writer succeeded' unless @won;
            push @problems, "the file holds $now, which no successful writer saved" unless grep { $_ eq $now } @won;
            if (@won == 1) {
                push @problems, ".old holds $old, not the version before ($previous)" unless $old eq $previous;
            } else {
                push @problems, ".old holds $old, not a version saved before $now"
                    unless $old ne $now && grep { $_ eq $old } @won;
            }
            push @problems, "staging files left: @left" if @left;
            if (@problems) {
                $bad++;
                diag "round $round (won: @won; refused: @refused): " . join('; ', @problems) if $bad <= 5;
            }
            $previous = $now;
        }
        is $bad, 0, "$rounds rounds, each ended with one whole database saved by a writer that reported it";
        # Two processes may happen not to overlap on a busy machine; four
        # always have, so only they must show that the lock was contended.
        if ($n > 2) { ok $contended, "writers met in $contended of $rounds rounds" }
        else        { note "writers met in $contended of $rounds rounds" }
    };
}

run_rounds('the diary\'s save in forked processes', "$dir/forked.db", $_, \&forked_round) for 2, 4;
run_rounds('noctilog-db load', "$dir/tool.db", $_, \&tool_round) for 2, 4;

done_testing;
