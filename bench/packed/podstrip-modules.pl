#!/usr/bin/perl
# Checks the documentation stripper against every module installed on this
# machine: each module whose text it changes is loaded twice in a child
# perl, once from its own text and once from the stripped text, and both
# must end the same way (loaded, or the same error) and define the same
# subroutines starting on the same lines. Prints one line per difference
# and the totals. Run by hand (it takes minutes): perl bench/packed/podstrip-modules.pl [--help]
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/../../lib";
use KYX::Filter::PodStrip;
use B ();
use POSIX ();

if (grep { /\A--?h(?:elp)?\z/ } @ARGV) {
    print "Usage: $0 [DIR...]\nChecks the pod stripper over every .pm below DIR (default: perl's \@INC).\n";
    exit 0;
}
my @dirs = @ARGV ? @ARGV : grep { !ref && -d && $_ ne '.' } @INC;

my (%path, @names);
for my $dir (@dirs) {
    my @todo = ('');
    while (defined(my $rel = shift @todo)) {
        opendir my $dh, length $rel ? "$dir/$rel" : $dir or next;
        for my $entry (sort grep { !/\A\./ } readdir $dh) {
            my $name = length $rel ? "$rel/$entry" : $entry;
            if (-d "$dir/$name") { push @todo, $name unless -l "$dir/$name"; next }
            next unless $entry =~ /\.pm\z/ && !$path{$name};
            $path{$name} = "$dir/$name";
            push @names, $name;
        }
    }
}

my %count = (modules => scalar @names);
my $started = time;
for my $name (sort @names) {
    my $text = slurp($path{$name});
    my $stripped = $text;
    KYX::Filter::PodStrip->new->apply(\$stripped);
    if ($stripped eq $text) {
        $count{ $text =~ /^=[A-Za-z]/m ? 'kept whole' : 'no documentation' }++;
        next;
    }
    $count{stripped}++;
    $count{'bytes before'} += length $text;
    $count{'bytes after'} += length $stripped;
    my $original = load($name, $text);
    my $changed = load($name, $stripped);
    if ($original eq $changed) {
        $count{ $original =~ /\Aok/ ? 'same subs' : 'same failure' }++;
    } else {
        $count{different}++;
        print "DIFFERENT $path{$name}\n  original: ", substr($original, 0, 300), "\n  stripped: ", substr($changed, 0, 300), "\n";
    }
}
printf "%-18s %s\n", "$_:", $count{$_} // 0
    for 'modules', 'no documentation', 'kept whole', 'stripped', 'same subs', 'same failure', 'different',
        'bytes before', 'bytes after';
printf "%-18s %d s\n", 'time:', time - $started;
exit($count{different} ? 1 : 0);

# Loads NAME from TEXT in a child perl; returns "ok" and the subroutines the
# text defined (name and first line), or "failed" and the error.
sub load {
    my ($name, $text) = @_;
    pipe my $r, my $w or die "pipe: $!";
    my $pid = fork // die "fork: $!";
    if (!$pid) {
        close $r;
        open STDIN, '<', '/dev/null';
        open STDOUT, '>', '/dev/null';
        open STDERR, '>', '/dev/null';
        alarm 30;
        unshift @INC, sub {
            return unless $_[1] eq $name;
            open my $fh, '<', \$text or die;
            return $fh;
        };
        my $ok = eval { local $SIG{__DIE__}; require $name; 1 };
        my $result;
        if ($ok) {
            $result = join "\n", 'ok', sort(subs_from($name, 'main::', {}));
        } else {
            # The first line: stack traces below it name hash orders.
            my ($error) = "$@" =~ /\A([^\n]*)/;
            $error =~ s{/loader/0x[0-9a-f]+/}{/loader/}g;
            $error =~ s{ at \Q$0\E line \d+}{}g;    # where this script asked
            $result = "failed $error";
        }
        print {$w} $result;
        close $w;
        POSIX::_exit(0);
    }
    close $w;
    my $result = do { local $/; <$r> } // '';
    waitpid $pid, 0;
    return length $result ? $result : 'no answer (status ' . ($? >> 8) . ', signal ' . ($? & 127) . ')';
}

sub subs_from {
    my ($name, $package, $seen) = @_;
    return if $seen->{$package}++;
    no strict 'refs';
    my @found;
    for my $key (keys %$package) {
        my $glob = ${$package}{$key};
        if ($key =~ /::\z/) {
            push @found, subs_from($name, $package eq 'main::' ? $key : "$package$key", $seen);
            next;
        }
        next unless ref \$glob eq 'GLOB' && defined *{$glob}{CODE};
        my $cv = B::svref_2object(*{$glob}{CODE});
        my $file = $cv->FILE // '';
        next unless substr($file, -length $name) eq $name;
        my $start = $cv->START;
        push @found, "$package$key " . ($start->can('line') ? $start->line : '-');
    }
    return @found;
}

sub slurp {
    my ($path) = @_;
    open my $fh, '<:raw', $path or return '';
    local $/;
    return scalar(<$fh>) // '';
}
