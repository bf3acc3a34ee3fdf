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

use Digest::SHA ();
use KYX::Contract qw(TRAILER_SIZE CACHE_NAME_FIELD CACHE_TAG CACHE_TAG_OFFSET);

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
# take it as a base directory. DISPLAY stays: when packing starts the
# prefix's wine session, its desktop keeps the display of that first
# program, and a graphical program started while the session lasts could
# make no window without one.
sub wine_env {
    my %env = %ENV;
    delete @env{qw(TMPDIR WAYLAND_DISPLAY PERL5LIB PERL5OPT)};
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

# The cache directory's name, taken again over the file's final bytes. The
# writer names it by the SHA-1 of everything before the trailer, and --gui
# and the resources change those bytes afterwards: two programs that differ
# only there (an icon, say) are two builds, each with a cache of its own. A
# name given with -T is no digest and stays.
sub name_cache_by_content {
    my ($file) = @_;
    open my $fh, '+<:raw', $file or die "kyxc: cannot write $file: $!\n";
    my $body = (-s $fh) - TRAILER_SIZE;
    my $block;
    $body > 0 && seek($fh, $body, 0) && read($fh, $block, TRAILER_SIZE) == TRAILER_SIZE
        or die "kyxc: $file has no trailer\n";
    return unless substr($block, 0, CACHE_NAME_FIELD) =~ /\A[0-9a-f]{40}\0\z/
        && substr($block, CACHE_TAG_OFFSET, length CACHE_TAG) eq CACHE_TAG;
    seek $fh, 0, 0 or die "kyxc: cannot read $file: $!\n";
    my $sha = Digest::SHA->new(1);
    for (my $left = $body; $left > 0;) {
        my $got = read $fh, my $chunk, $left < 1 << 20 ? $left : 1 << 20;
        die "kyxc: cannot read $file: $!\n" unless $got;
        $sha->add($chunk);
        $left -= $got;
    }
    seek $fh, $body, 0 or die "kyxc: cannot write $file: $!\n";
    print {$fh} pack('a' . CACHE_NAME_FIELD, $sha->hexdigest) or die "kyxc: cannot write $file: $!\n";
    close $fh or die "kyxc: cannot write $file: $!\n";
    return;
}

1;
