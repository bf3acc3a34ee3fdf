package WineRun;
# Runs the Windows launcher under wine with an exact argument vector and a
# clean environment, and reads what its test host reports.
use strict;
use warnings;
use Exporter 'import';
use NativeTest qw(scratch start_prog finish_prog);

our @EXPORT = qw(win_build win_launcher win_path wine_env run_wine start_wine host_report);

sub win_build { $ENV{KYX_WIN_BUILD} or die "KYX_WIN_BUILD is not set\n" }
sub win_launcher { win_build() . '/kyx-test-launcher.exe' }

# The Windows name of a Linux path (wine's drive Z: is the root).
sub win_path { my ($p) = @_; $p =~ s{/}{\\}g; return "Z:$p" }

# What wine itself needs, and nothing else inherited. The Windows Perl
# reads LC_ALL too, and knows no "C.UTF-8": PERL_BADLANG=0 keeps it from
# warning about it. The run's display goes to every program: whichever
# starts the wine session gives its desktop that display.
sub wine_env {
    return (PATH => '/usr/bin:/bin', HOME => $ENV{HOME} // '/root', PERL_BADLANG => 0,
            map({ $_ => $ENV{$_} } grep { defined $ENV{$_} } qw(WINEPREFIX WINEDEBUG WINEDLLOVERRIDES LC_ALL USER DISPLAY)),
            @_);
}

# start_wine(exe => file, args => [...], env => {...}, dir => scratch)
sub start_wine {
    my %o = @_;
    my $exe = $o{exe} // win_launcher();
    return start_prog(prog => '/usr/bin/wine', argv0 => 'wine', args => [$exe, @{ $o{args} // [] }],
                      env => $o{env} // { wine_env() }, dir => $o{dir});
}

sub run_wine { finish_prog(start_wine(@_)) }

# The test host's lines: program, lib, arg (repeated), env NAME=value.
sub host_report {
    my ($text) = @_;
    my %r = (args => [], env => {});
    for (split /\n/, $text) {
        my ($key, $value) = /\A(\w+) (.*)\z/ or next;
        $value = pack 'H*', $value unless $key eq 'lib' || $key eq 'woke';
        if ($key eq 'arg') { push @{ $r{args} }, $value }
        elsif ($key eq 'env') { my ($n, $v) = split /=/, $value, 2; $r{env}{ uc $n } = $v }
        else { $r{$key} = $value }
    }
    return \%r;
}

1;
