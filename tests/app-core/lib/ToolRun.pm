package ToolRun;
# Runs noctilog-db as users run it: its own process, in a new session (no
# terminal), standard input from a file, output caught in files.
use strict;
use warnings;
use FindBin;
use POSIX ();
use Exporter 'import';

our @EXPORT_OK = qw(run_tool);

my $TOOL = "$FindBin::Bin/../../app/script/noctilog-db";

# (status, standard output, standard error) of the tool run with @args,
# $stdin (undef: nothing) on its standard input; $dir holds the files.
sub run_tool {
    my ($dir, $stdin, @args) = @_;
    _spew("$dir/stdin", $stdin // '');
    my $pid = fork // die "fork: $!";
    if (!$pid) {
        open STDIN, '<', "$dir/stdin" or POSIX::_exit(126);
        open STDOUT, '>', "$dir/stdout" or POSIX::_exit(126);
        open STDERR, '>', "$dir/stderr" or POSIX::_exit(126);
        POSIX::setsid();
        exec $^X, $TOOL, @args or POSIX::_exit(127);
    }
    waitpid $pid, 0;
    return ($? >> 8, _slurp("$dir/stdout"), _slurp("$dir/stderr"));
}

sub _spew { my ($f, $b) = @_; open my $fh, '>:raw', $f or die "$f: $!"; print {$fh} $b; close $fh or die "$f: $!" }
sub _slurp { my ($f) = @_; open my $fh, '<:raw', $f or die "$f: $!"; local $/; return scalar <$fh> }

1;
