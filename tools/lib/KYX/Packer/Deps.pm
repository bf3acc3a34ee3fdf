package KYX::Packer::Deps;
use strict;
use warnings;

# Finds what a Perl program needs at run time: the files it loads while it
# compiles, the namespace trees of modules named with -M (and of modules
# known to load parts of themselves at run time), the native libraries and
# autoload files of all of them, and data files the GUI library looks up.

use File::Basename qw(dirname);
use File::Spec;
use File::Temp qw(tempfile);

# Modules that load their own parts at run time, so their whole tree travels.
our %RUNTIME_TREES = (
    'Tk.pm'         => 'Tk',
    'Date/Manip.pm' => 'Date::Manip',
    'Crypt/CBC.pm'  => 'Crypt::CBC',
);

# Data files carried beside the modules of these directories.
our %DATA_FILES = (
    'Tk' => qr/\.(?:xbm|xpm|gif|png|ppm|bmp)\z/i,
);

# Returns a hash: library-relative name => file on disk.
sub find {
    my (%opt) = @_;                       # script, modules, inc, perl
    my $perl = $opt{perl} || $^X;
    my @inc  = @{ $opt{inc} || [] };
    my @modules = @{ $opt{modules} || [] };

    my %files = _trace($perl, \@inc, $opt{script}, \@modules);
    my @implicit = grep { !_has_tree(\@modules, $_) }
                   map { $RUNTIME_TREES{$_} } grep { $files{$_} } sort keys %RUNTIME_TREES;
    %files = _trace($perl, \@inc, $opt{script}, [@modules, @implicit]) if @implicit;

    _add_auto_files(\%files);
    _add_data_files(\%files);
    return \%files;
}

sub _has_tree {
    my ($modules, $tree) = @_;
    return grep { $_ eq $tree } @$modules;
}

sub _trace {
    my ($perl, $inc, $script, $modules) = @_;
    my ($fh, $out) = tempfile('kyxc-deps-XXXXXX', TMPDIR => 1, UNLINK => 1);
    close $fh;
    my $here = dirname(dirname(dirname(File::Spec->rel2abs(__FILE__))));
    my @cmd = ($perl, (map { "-I$_" } @$inc), "-I$here",
               '-MKYX::Packer::Trace=' . join(',', $out, @$modules), '-c', $script);
    my $pid = open my $err, '-|';
    die "kyxc: cannot start $perl: $!\n" unless defined $pid;
    if (!$pid) {
        open STDERR, '>&', \*STDOUT;
        open STDIN, '<', '/dev/null';
        exec @cmd or do { print "cannot run $perl: $!\n"; exit 127 };
    }
    my $messages = do { local $/; <$err> };
    close $err;
    die "kyxc: $script does not compile:\n$messages" if $?;

    my %files;
    open my $in, '<', $out or die "kyxc: no dependency list from the trace run: $!\n";
    while (my $line = <$in>) {
        chomp $line;
        my @f = split /\t/, $line;
        if ($f[0] eq 'tree') { $files{$f[1]} //= $f[2]; next }
        my ($name, $path) = @f;
        # Files loaded by absolute path (AutoLoader does so) keep their
        # library-relative name; other absolute names are not library files.
        if (File::Spec->file_name_is_absolute($name)) {
            $name =~ m{/(auto/.+)\z} or next;
            $name = $1;
        }
        $files{$name} = $path;
    }
    close $in;
    return %files;
}

# The library directory a file was found in: its path minus its name.
sub _libdir {
    my ($name, $path) = @_;
    return unless length($path) > length($name)
              && substr($path, -length($name) - 1) eq "/$name";
    return substr($path, 0, -length($name) - 1);
}

# For Foo/Bar.pm: everything directly in auto/Foo/Bar/ of the same library
# directory (native library, its bootstrap file, autosplit index and .al files).
sub _add_auto_files {
    my ($files) = @_;
    for my $name (sort grep { /\.pm\z/ } keys %$files) {
        my $dir = _libdir($name, $files->{$name}) // next;
        (my $auto = "auto/$name") =~ s/\.pm\z//;
        opendir my $dh, "$dir/$auto" or next;
        for my $entry (sort readdir $dh) {
            next if -d "$dir/$auto/$entry" || $entry =~ /\A\./;
            $files->{"$auto/$entry"} //= "$dir/$auto/$entry";
        }
    }
}

sub _add_data_files {
    my ($files) = @_;
    for my $top (sort keys %DATA_FILES) {
        next unless $files->{"$top.pm"};
        my $dir = _libdir("$top.pm", $files->{"$top.pm"}) // next;
        opendir my $dh, "$dir/$top" or next;
        for my $entry (sort readdir $dh) {
            next unless $entry =~ $DATA_FILES{$top} && -f "$dir/$top/$entry";
            $files->{"$top/$entry"} //= "$dir/$top/$entry";
        }
    }
}

1;
