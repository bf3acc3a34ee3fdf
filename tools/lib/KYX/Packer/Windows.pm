package KYX::Packer::Windows;
use strict;
use warnings;

# Packing for Windows on Linux (kyxc --target windows). What a program needs
# is found by the Windows Perl itself, run under wine: it alone knows what it
# loads on its own system (File::Spec::Win32 where Linux loads
# File::Spec::Unix, its own Config, Win32 parts), so no reading of the Linux
# findings could be sure of it; and a module missing from the Windows tree
# fails the program's compile there, before anything is written. The packed
# file is then written by the Windows plain loader (kyxl.exe) under wine, by
# the very writer the Linux loader runs.

use Exporter 'import';
our @EXPORT_OK = qw(win_path linux_path);

# The Windows name of a Linux path: wine's drive Z: is the root.
sub win_path {
    my ($path) = @_;
    require File::Spec;
    $path = File::Spec->rel2abs($path);
    $path =~ tr{/}{\\};
    return "Z:$path";
}

# The Linux path of a Windows one: Z: is the root, other drives are found
# through the prefix's table of drives. Anything else is left as it is.
sub linux_path {
    my ($path) = @_;
    return $path unless defined $path && $path =~ m{\A([A-Za-z]):[\\/](.*)\z}s;
    my ($drive, $rest) = (lc $1, $2);
    $rest =~ tr{\\}{/};
    return "/$rest" if $drive eq 'z';
    return prefix() . "/dosdevices/$drive:/$rest";
}

sub prefix {
    return $ENV{WINEPREFIX} if defined $ENV{WINEPREFIX} && length $ENV{WINEPREFIX};
    return ($ENV{HOME} // '') . '/.wine';
}

# What wine needs to run quietly; TMPDIR is left out, because wine places
# its server's socket by it (one server per prefix), and the launcher would
# take it as a base directory.
sub wine_env {
    my %env = %ENV;
    delete @env{qw(TMPDIR DISPLAY WAYLAND_DISPLAY PERL5LIB PERL5OPT)};
    delete @env{ grep { /\AKYX_/ } keys %env };
    # The Windows Perl reads LC_ALL too, and knows no "C.UTF-8".
    $env{PERL_BADLANG} = 0;
    $env{WINEDEBUG} //= '-all';
    $env{WINEDLLOVERRIDES} //= 'mscoree,mshtml=';
    return %env;
}

# The Windows Perl tree: DIR or the build's, checked for what packing needs.
sub perl_tree {
    my ($dir) = @_;
    my $perl = "$dir/bin/perl.exe";
    die "kyxc: no Windows Perl at $dir (give it with --windows-perl DIR; 'make windows-perl' builds one)\n"
        unless -f $perl && -d "$dir/lib";
    return $perl;
}

sub find_wine {
    for my $dir (split /:/, $ENV{PATH} // '') {
        return "$dir/wine" if length $dir && -x "$dir/wine";
    }
    die "kyxc: --target windows runs the Windows Perl under wine, which is not installed (Debian: apt-get install wine)\n";
}

# find(windows_perl => DIR, script => PATH, modules => [...], inc => [...],
#      run => [ARGS] or undef): as KYX::Packer::Deps::find, by the Windows Perl.
sub find {
    my (%opt) = @_;
    my $perl = perl_tree($opt{windows_perl});
    my $wine = find_wine();
    require KYX::Packer::Deps;
    local %ENV = wine_env();
    my $found = eval {
        KYX::Packer::Deps::find(
            %opt,
            perl       => [$wine, $perl],
            to_child   => \&win_path,
            from_child => \&linux_path,
        );
    };
    return $found if $found;
    die one_line($@, $opt{script}, $opt{windows_perl});
}

# A compile that failed under the Windows Perl, said in one line: the
# module it lacks when that is the cause, else perl's first message.
sub one_line {
    my ($error, $script, $tree) = @_;
    if ($error =~ /Can't locate (\S+)\.pm in \@INC/) {
        (my $module = $1) =~ s{/}{::}g;
        return "kyxc: $script needs $module, which the Windows Perl in $tree does not have\n";
    }
    my @lines = grep { length && !/\A(?:kyxc: |BEGIN failed|Compilation failed)/ } split /\r?\n/, $error;
    return $error unless @lines;
    return "kyxc: $script does not compile under the Windows Perl: $lines[0]\n";
}

# The command that writes OUTPUT from the zip archive ZIP with the Windows
# plain loader LOADER, as the Linux loader's -O does.
sub write_command {
    my (%opt) = @_;
    return (find_wine(), $opt{loader}, '-B', '-q', '-O' . win_path($opt{output}),
            (defined $opt{cache_name} ? '-T' . $opt{cache_name} : ()), win_path($opt{zip}));
}

1;
