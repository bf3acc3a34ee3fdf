package KYX::SetupProgname;
# Where the running program lives: the one Perl copy of the rule. The
# launcher's copy is kyx_program_from_name (native/lib/prog_path.cpp), and
# tests/startpath/program-path.t holds both to the same answers.
#
# A packed program's bootstrap carries this file's text, since it must
# find the program before it can read a module from it; under a stock perl
# KYX.pm and KYX::SetupTemp load it. So it loads no module.
use strict;
use warnings;

our $VERSION = '1.003';

# The program path set_progname settled, for KYX::SetupTemp and KYX.pm.
our $Progname;

# Separators of this system: "\" and "/" on Windows, "/" elsewhere.
sub _sep_pattern { return $^O eq 'MSWin32' ? qr{[/\\]} : qr{/} }
sub _dir_sep     { return $^O eq 'MSWin32' ? '\\' : '/' }
sub _list_sep    { return $^O eq 'MSWin32' ? ';' : ':' }

# What the system would run: an executable regular file (on Windows any
# file that is not a directory).
sub _is_exec_file {
    my ($path) = @_;
    return $^O eq 'MSWin32' ? -e $path && !-d _ : -f $path && -x _;
}

# The file NAME stands for.
#   from_env  NAME is the launcher's KYX_PROGNAME, not perl's $0: perl
#             found $0 already, so an existing file of that name is taken.
#   path      the PATH list to search a bare name in (none: no search)
#   temp      the private directory (KYX_TEMP): the host inside it stands
#             for the program of its name, and the PATH entry written
#             exactly so is passed over.
# A name with a directory part is taken as it is, as the system runs it. A
# bare one is looked for along PATH: an empty entry is the current
# directory (as POSIX has it), trailing separators are dropped, and the
# first executable file wins. Nothing found: NAME itself.
sub find_program {
    my ($name, %how) = @_;
    my $temp = $how{temp};
    my $sep = _sep_pattern();
    $name =~ s/\A.*$sep//s if defined $temp && length $temp && index($name, $temp) >= 0;
    if (!$how{from_env} && open my $fh, '<', $name) {
        return $name if -s $fh;
    }
    return $name if $name =~ $sep;
    return $name unless defined $how{path};

    my $list_sep = _list_sep();
    my @entries = length $how{path} ? split(/\Q$list_sep\E/, $how{path}, -1) : ('');
    for my $entry (@entries) {
        next if defined $temp && $entry eq $temp;
        my $dir = length $entry ? $entry : '.';
        $dir =~ s/$sep+\z//;    # "/" itself becomes ""
        my $candidate = $dir . _dir_sep() . $name;
        return $candidate if _is_exec_file($candidate);
    }
    return $name;
}

# Settles $Progname from KYX_PROGNAME (the whole value: a file name may
# hold a newline), else $0, and returns it.
sub set_progname {
    my $from_env = defined $ENV{KYX_PROGNAME} && length $ENV{KYX_PROGNAME};
    $Progname = find_program($from_env ? $ENV{KYX_PROGNAME} : $0,
                             from_env => $from_env, path => $ENV{PATH}, temp => $ENV{KYX_TEMP});
    return $Progname;
}

1;
