package KYX::SetupProgname;
# Where the running program lives, for interpreters the launcher did not
# prepare.  In a packed application KYX_PROGNAME is already right.
use strict;
use warnings;
use Config ();
use File::Spec ();

our $VERSION = '1.002';

our $Progname = _env_first_line('KYX_PROGNAME');
$Progname = $0 unless defined $Progname;

sub _env_first_line {
    my ($name) = @_;
    return undef unless defined $ENV{$name} && length $ENV{$name};
    my ($line) = $ENV{$name} =~ /\A([^\n]*)/;
    return $line;
}

# Read only when needed: it lives in the slow part of the configuration.
sub _exe { return $Config::Config{_exe} || '' }

sub _size_of { my $size = -s $_[0]; return $size || 0 }

sub set_progname {
    my $from_env = _env_first_line('KYX_PROGNAME');
    $Progname = $from_env if defined $from_env;
    $Progname = $0 unless defined $Progname;

    my @parts = grep { length } File::Spec->splitdir($Progname);
    if (@parts > 1 || !defined $from_env) {
        return if open(my $fh, '<', $Progname) && _size_of($Progname);
        my $exe = _exe();
        if (_size_of("$Progname$exe")) { $Progname .= $exe; return }
    }

    my $exe = _exe();
    my $sep = $Config::Config{path_sep} || ':';
    for my $dir (split /\Q$sep\E/, defined $ENV{PATH} ? $ENV{PATH} : '') {
        next if defined $ENV{KYX_TEMP} && $dir eq $ENV{KYX_TEMP};
        next unless length $dir;
        my $candidate = File::Spec->catfile($dir, $Progname);
        if (_size_of("$candidate$exe")) { $Progname = "$candidate$exe"; return }
        if (_size_of($candidate))       { $Progname = $candidate;       return }
    }
    return;
}

1;
