package KYXTestKit;
# Shared helpers for the runtime-library tests: real zip archives on disk,
# isolated temporary areas and child perls with a clean KYX environment.
use strict;
use warnings;
use Archive::Zip qw(:ERROR_CODES :CONSTANTS);
use Cwd qw(abs_path);
use File::Basename qw(dirname);
use File::Spec;
use File::Temp qw(tempdir);
use Exporter 'import';

our @EXPORT = qw(make_kyx fresh_area run_perl start_perl finish_perl wait_until slurp spew $LIB);

our $LIB = abs_path(dirname(__FILE__) . '/../../../lib');

# make_kyx(path, name => content, ...): a name ending in "/" is a
# directory entry; names are stored exactly as given, even unsafe ones.
sub make_kyx {
    my ($path, @members) = @_;
    my $zip = Archive::Zip->new;
    while (my ($name, $content) = splice @members, 0, 2) {
        my $member = $name =~ m{/\z} ? $zip->addDirectory($name) : $zip->addString($content, $name);
        $member->desiredCompressionMethod(COMPRESSION_DEFLATED) unless $member->isDirectory;
        $member->{fileName} = $name;    # keep crafted names unnormalised
    }
    $zip->writeToFileNamed($path) == AZ_OK or die "cannot write $path";
    return $path;
}

# A fresh directory and the environment that points every candidate
# temporary directory of the runtime into it.
sub fresh_area {
    my $dir = tempdir(CLEANUP => 1);
    my %env = map { $_ => $dir } qw(KYX_TMPDIR TMPDIR TEMPDIR TEMP TMP);
    return ($dir, %env);
}

# run_perl(env => {...}, args => [...], dir => cwd): runs the stock perl
# with -I lib, KYX_* variables removed except those given.
sub run_perl { return finish_perl(start_perl(@_)) }

# start_perl(same options): the running child, its output going to files
# ({pid, out, err}: file names) that can be read while it runs.
sub start_perl {
    my (%opt) = @_;
    my $run = { out => File::Temp->new, err => File::Temp->new };
    $run->{pid} = fork // die "fork: $!";
    if (!$run->{pid}) {
        delete @ENV{ grep { /\AKYX_/ } keys %ENV };
        %ENV = (%ENV, %{ $opt{env} || {} });
        chdir $opt{dir} or die "chdir: $!" if $opt{dir};
        open STDIN, '<', '/dev/null';
        open STDOUT, '>', $run->{out}->filename;
        open STDERR, '>', $run->{err}->filename;
        exec $^X, "-I$LIB", @{ $opt{args} };
        die "exec: $!";
    }
    return $run;
}

# Waits for a child of start_perl; what run_perl returns.
sub finish_perl {
    my ($run) = @_;
    waitpid $run->{pid}, 0;
    return { status => $? >> 8, signal => $? & 127, out => slurp($run->{out}->filename),
             err => slurp($run->{err}->filename) };
}

# Waits until $ready returns true, 30 s at most; dies naming $what when it
# does not.
sub wait_until {
    my ($what, $ready) = @_;
    my $deadline = time + 30;
    until ($ready->()) {
        die "timed out waiting for $what\n" if time > $deadline;
        select undef, undef, undef, 0.01;
    }
    return 1;
}

sub slurp {
    my ($path) = @_;
    open my $fh, '<:raw', $path or return undef;
    local $/;
    return scalar <$fh>;
}

sub spew {
    my ($path, $text) = @_;
    open my $fh, '>:raw', $path or die "$path: $!";
    print $fh $text;
    close $fh or die "$path: $!";
    return $path;
}

1;
