package WindowsPerlTest;
# Helpers of the tests that run the Windows Perl's programs under wine: the
# Windows form of a path, a private Xvfb, and waiting on a condition.
use strict;
use warnings;
use Exporter 'import';
use Fcntl qw(F_SETFD);
use Time::HiRes qw(sleep time);

our @EXPORT = qw(windows_path start_xvfb wait_until);

# Wine's drive Z: is the root.
sub windows_path { my ($p) = @_; $p =~ tr{/}{\\}; return "Z:$p" }

# The X display for the test's windows: the one run.sh gives the whole run
# (wine's session draws on the display its first programs saw), else a
# private X server on a free display, ended with the test.
my @servers;
sub start_xvfb {
    return $ENV{DISPLAY} if $ENV{DISPLAY};
    pipe my $r, my $w or die "pipe: $!";
    fcntl($w, F_SETFD, 0) or die "fcntl: $!";    # Xvfb writes its display number here
    my $pid = fork // die "fork: $!";
    if (!$pid) {
        close $r;
        open STDOUT, '>', '/dev/null';
        open STDERR, '>', '/dev/null';
        exec 'Xvfb', '-displayfd', fileno($w), '-nolisten', 'tcp', '-noreset', '-screen', '0', '1024x768x24';
        exit 127;
    }
    close $w;
    my $display = <$r>;
    die "Xvfb did not start\n" unless defined $display && $display =~ /(\d+)/;
    push @servers, $pid;
    return ":$1";
}
END { local $?; for (@servers) { kill 'TERM', $_; waitpid $_, 0 } }

# Polls $cond every 0.1 s until it is true or $seconds have passed;
# returns its last value.
sub wait_until {
    my ($seconds, $cond) = @_;
    my $deadline = time + $seconds;
    while (1) {
        my $v = $cond->();
        return $v if $v || time > $deadline;
        sleep 0.1;
    }
}

1;
