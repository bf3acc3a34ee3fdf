package KYX::Packer::Deps;
use strict;
use warnings;

# Finds what a Perl program needs at run time, and why each file comes:
#  - "compile": what the program loads while it compiles (perl -c);
#  - "-M Foo": the namespace trees named with -M;
#  - "trace": what one real run loaded (kyxc --trace);
#  - "scan of X": modules named by literal in the text of the script or of
#    a packed file X (see KYX::Packer::Scan), loaded in a child perl so that
#    what they load in turn comes too ("loaded by Y");
#  - "table for X": what the known run-time loaders need (KYX::Packer::Known);
#  - "beside X": native libraries and autoload files of a module, data files
#    in its directory tree; "share of X": its File::ShareDir directories.
# linked_libraries adds the C libraries that packed native extensions link.
# Rounds repeat until no packed text names anything new. A name that does
# not exist here is dropped, and a module that fails to load alone is packed
# as it is: nothing found this way can stop a program that compiled.

use File::Basename qw(basename dirname);
use File::Spec;
use File::Temp qw(tempfile);
use KYX::Packer::Known;
use KYX::Packer::Scan qw(scan module_file);

my $ROUNDS = 20;
my $HERE = dirname(dirname(dirname(File::Spec->rel2abs(__FILE__))));

# find(script => PATH, modules => [..], inc => [..], perl => PATH,
#      run => [ARGS] for one traced run, or undef,
#      exclude => [modules left out, each with its namespace])
# Returns { library-relative name => { path => file on disk, why => text } }.
# A perl of another system is given as perl => [COMMAND WORDS] with
# to_child and from_child, which turn a path here into the child's form of
# it and back.
sub find {
    my (%opt) = @_;
    my $same = sub { $_[0] };
    my $st = {
        perl  => $opt{perl} || $^X,
        inc   => $opt{inc} || [],
        files => {},
        tried => {},
        to_child   => $opt{to_child} || $same,
        from_child => $opt{from_child} || $same,
        leave_out  => [map { join '/', split /::/ } @{ $opt{exclude} || [] }],
        taint      => scalar _taint_switch($opt{script}),
    };
    my $script = $st->{to_child}->($opt{script});
    my %why = map { ("+$_" => "-M $_") } @{ $opt{modules} || [] };
    # Under taint checks File::Basename, which the runtime loads, loads re.
    $why{'+re'} //= 'taint checks' if $st->{taint};
    my $report = _trace($st, [sort keys %why], '-c', $script)
        or die _compile_failure($st, $opt{script});
    $st->{dirs} = $report->{inc};
    my @new = _absorb($st, $report, sub { $why{ $_[1] } || 'compile' });
    if ($opt{run}) {
        my $run = _trace($st, ['@run'], $script, @{ $opt{run} })
            or die "kyxc: the traced run of $opt{script} failed:\n$st->{messages}";
        push @new, _absorb($st, $run, sub { 'trace' });
    }

    my @texts = ([basename($opt{script}), $opt{script}, 'script'], _pairs($st, @new));
    for (1 .. $ROUNDS) {
        my %want = _wanted($st, \@texts);
        last unless %want;
        $st->{tried}{$_} = 1 for keys %want;
        my $loaded = _trace($st, [sort keys %want], '-e', '1');
        my @added = $loaded ? _absorb($st, $loaded, sub { _why_loaded($_[0], $_[1], \%want) }) : ();
        push @added, _add_unloaded($st, \%want);
        @texts = _pairs($st, @added);
    }
    delete @{ $st->{files} }{ grep { _left_out($st, $_) } keys %{ $st->{files} } };
    return $st->{files};
}

# A file of a module left out with -X, or of its namespace, or its native
# parts and data.
sub _left_out {
    my ($st, $name) = @_;
    for my $tree (@{ $st->{leave_out} }) {
        return 1 if $name eq "$tree.pm" || index($name, "$tree/") == 0 || index($name, "auto/$tree/") == 0;
    }
    return 0;
}

# linked_libraries(FILES as find returns them) -> ([soname, path, why,
# [native extensions linking it]], ...): the C libraries that the packed
# native extensions link (see KYX::Packer::SharedLibs), each once.
sub linked_libraries {
    my ($files) = @_;
    require KYX::Packer::SharedLibs;
    my (@found, %seen);
    for my $name (sort grep { m{\Aauto/.+\.so\z} } keys %$files) {
        for my $lib (KYX::Packer::SharedLibs::linked($files->{$name}{path})) {
            my ($soname, $path) = @$lib;
            push @found, $seen{$soname} = [$soname, $path, "linked by $name", []] unless $seen{$soname};
            push @{ $seen{$soname}[3] }, $name;
        }
    }
    return @found;
}

# Why the script does not compile, in the program's terms: the packer's
# own directory left out of the @INC shown, and for a module that sits
# beside the script, the option that finds it.
sub _compile_failure {
    my ($st, $script) = @_;
    my $messages = $st->{messages};
    my $own = $st->{to_child}->($HERE);
    $messages =~ s/(?<=\(\@INC contains: )\Q$own\E //g;
    if ($messages =~ /\ACan't locate ((?:\w+\/)*\w+\.pm) in \@INC/) {
        my $file = $1;
        my $base = dirname(File::Spec->rel2abs($script));
        for my $dir ($base, "$base/lib", dirname($base) . '/lib') {
            next unless -f "$dir/$file";
            my $module = join '::', split m{/}, substr($file, 0, -3);
            return "kyxc: $script needs $module, which is in $dir: pack with -I $dir\n";
        }
    }
    return "kyxc: $script does not compile:\n$messages";
}

# Reads the texts of the files just packed ([name, path, is_script]) and
# returns what they call for that is not packed yet and exists here, as
# item => why (items as KYX::Packer::Trace takes them): the modules their
# texts name and the rows of the table their names bring. Files that need
# no loading (native libraries, autoload files, data) are added at once and
# their texts read in the same pass.
sub _wanted {
    my ($st, $texts) = @_;
    my %want;
    while (my $text = shift @$texts) {
        my ($name, $path, $is_script) = @$text;
        push @$texts, _pairs($st, _add_auto_files($st, $name), _add_beside($st, $name))
            if !$is_script && $name =~ /\.pm\z/;
        for my $row (KYX::Packer::Known::rows_for($name)) {
            my $why = "table for $name";
            $want{$_}  //= $why for @{ $row->{modules} || [] };
            $want{"+$_"} //= $why for @{ $row->{trees} || [] };
            push @$texts, _pairs($st, map { _add_file($st, $_, $why) } @{ $row->{files} || [] });
            push @$texts, _pairs($st, _add_data_dir($st, @{ $row->{data_in} }, $why)) if $row->{data_in};
            if (my $q = $row->{quoted_in}) {
                my ($file, $pattern) = @$q;
                my $found = _find_file($st, $file);
                my $text = defined $found ? _slurp($found) : '';
                $want{$_} //= $why for grep { $_ =~ $pattern } $text =~ /['"]([A-Za-z_]\w*(?:::\w+)+)['"]/g;
            }
        }
        next unless $is_script || $name =~ /\.(?:pm|pl|al|ix)\z/i;
        my $found = scan(_slurp($path));
        my $why = "scan of $name";
        $want{$_} //= $why for @{ $found->{modules} };
        $want{"+$_"} //= $why for @{ $found->{trees} };
        push @$texts, _pairs($st, map { _add_file($st, $_, $why) } @{ $found->{files} });
        push @$texts, _pairs($st, map { _add_file($st, "Tk/$_", $why, 1) } @{ $found->{data} });
    }
    for my $item (keys %want) {
        my ($tree, $module) = $item =~ /\A(\+?)([^!]+)/;
        my $file = module_file($module);
        delete $want{$item}
            if $st->{tried}{$item} || $module !~ /\A[A-Za-z_]\w*(?:::\w+)*\z/
            || (!$tree && $st->{files}{$file}) || _left_out($st, $file)
            || !defined _find_file($st, $file) && !($tree && defined _find_dir($st, substr($file, 0, -3)));
    }
    return %want;
}

sub _why_loaded {
    my ($name, $item, $want) = @_;
    return 'compile' unless length $item;
    my ($module) = $item =~ /\A\+?([^!]+)/;
    return $want->{$item} if $name eq module_file($module) || $item =~ /\A\+/;
    return "loaded by $module";
}

# Items that did not load in the child (or the child did not finish): their
# files come as they are, still read for what they name.
sub _add_unloaded {
    my ($st, $want) = @_;
    my @added;
    for my $item (sort keys %$want) {
        my ($module) = $item =~ /\A\+?([^!]+)/;
        push @added, _add_file($st, module_file($module), $want->{$item});
    }
    return @added;
}

# Adds the library file NAME (or, with $dir_too, every file below the
# directory NAME) if it exists here; returns the names added.
sub _add_file {
    my ($st, $name, $why, $dir_too) = @_;
    return if $name =~ m{(?:\A|/)\.\.?(?:/|\z)} || $st->{files}{$name} || _left_out($st, $name);
    if (defined(my $path = _find_file($st, $name))) {
        $st->{files}{$name} = { path => $path, why => $why };
        return $name;
    }
    return unless $dir_too;
    my $dir = _find_dir($st, $name) // return;
    return _add_tree($st, $dir, $name, $why);
}

# Adds every file below DIR (the library directory NAME), or those whose
# names do not match SKIP; returns the names added.
sub _add_tree {
    my ($st, $dir, $name, $why, $skip) = @_;
    my @added;
    my @todo = ('');
    while (defined(my $rel = shift @todo)) {
        opendir my $dh, length $rel ? "$dir/$rel" : $dir or next;
        for my $entry (sort grep { !/\A\./ } readdir $dh) {
            my $sub = length $rel ? "$rel/$entry" : $entry;
            if (-d "$dir/$sub") { push @todo, $sub; next }
            next if $st->{files}{"$name/$sub"} || !-f _ || $skip && $sub =~ $skip;
            $st->{files}{"$name/$sub"} = { path => "$dir/$sub", why => $why };
            push @added, "$name/$sub";
        }
    }
    return @added;
}

# What in a module's directory tree is not data it reads while it runs:
# Perl code and documentation (code comes when something loads it), the
# parts of native extensions, and the files that only serve building them.
my $NOT_DATA = qr{\.(?:pm|pmc|pod|pl|al|ix|bs|so|h|c|xs|def|m|t|e2x)\z|(?:\A|/)(?:typemap|README[^/]*)\z}i;

# Files a module reads beside itself (Mojo's html_entities.txt, Mojolicious's
# templates, Unicode::Collate's tables, XML::Parser's encoding maps): the
# data in the module's own directory and in the directory named after it,
# and below them in directories that are not namespaces of other modules;
# and its File::ShareDir directories, auto/share/{module,dist}/Foo-Bar. A
# module whose table row names its data files (Tk) gets those instead.
sub _add_beside {
    my ($st, $name) = @_;
    my $dir = _libdir($name, $st->{files}{$name}{path}) // return;
    (my $tree = $name) =~ s/\.pm\z//;
    (my $dist = $tree) =~ s{/}{-}g;
    my @added = map { my $share = _find_dir($st, $_); $share ? _add_tree($st, $share, $_, "share of $name") : () }
                "auto/share/module/$dist", "auto/share/dist/$dist";
    my ($top) = split m{/}, $tree;
    return @added if grep { $_->{data_in} } KYX::Packer::Known::rows_for("$top.pm");
    my @dirs = ($tree, $tree =~ m{\A(.+)/} ? $1 : ());
    return (@added, map { _add_data($st, $dir, $_, "beside $name") } @dirs);
}

sub _add_data {
    my ($st, $dir, $rel, $why) = @_;
    opendir my $dh, "$dir/$rel" or return;
    my @added;
    for my $entry (sort grep { !/\A\./ } readdir $dh) {
        my ($name, $path) = ("$rel/$entry", "$dir/$rel/$entry");
        if (-d $path) {
            push @added, _add_tree($st, $path, $name, $why, $NOT_DATA) unless -e "$path.pm";
        } elsif (-f _ && $entry !~ $NOT_DATA && !$st->{files}{$name}) {
            $st->{files}{$name} = { path => $path, why => $why };
            push @added, $name;
        }
    }
    return @added;
}

sub _find_file {
    my ($st, $name) = @_;
    for my $dir (_dirs($st)) {
        return "$dir/$name" if -f "$dir/$name";
    }
    return;
}

sub _find_dir {
    my ($st, $name) = @_;
    for my $dir (_dirs($st)) {
        return "$dir/$name" if -d "$dir/$name";
    }
    return;
}

# The child's library directories, the packer's own left out.
sub _dirs {
    my ($st) = @_;
    return grep { $_ ne $HERE } @{ $st->{dirs} || [] };
}

# -T or -t among the switches of a perl #! line, or undef. The host gives
# the program's interpreter the same switch.
sub _taint_switch {
    my ($file) = @_;
    open my $fh, '<', $file or return;
    my $first = <$fh> // return;
    my ($switches) = $first =~ /\A#!\S*perl\S*((?:[ \t]+-\S*)+)/ or return;
    return $switches =~ /(?:\A|\s)-[acnpsUwWX]*([Tt])/ ? "-$1" : undef;
}

sub _trace {
    my ($st, $items, @args) = @_;
    my ($fh, $out) = tempfile('kyxc-deps-XXXXXX', TMPDIR => 1, UNLINK => 1);
    close $fh;
    my $to = $st->{to_child};
    # Every run takes the taint switch the script's #! line asks for (perl
    # accepts it there only when the command line has it too): some modules
    # load others only under taint checks.
    my @taint = $st->{taint} ? ($st->{taint}) : ();
    my @cmd = (ref $st->{perl} ? @{ $st->{perl} } : $st->{perl}, @taint, (map { '-I' . $to->($_) } @{ $st->{inc} }),
               '-I' . $to->($HERE), '-MKYX::Packer::Trace=' . join(',', $to->($out), @$items), @args);
    if ($args[0] eq '-c' || $args[0] eq '-e') {
        return unless _quiet_child($st, @cmd);
    } else {                  # the traced run talks to the user as it would
        system(@cmd);
        $st->{messages} = $? == -1 ? "cannot run $st->{perl}: $!\n"
                        : $? & 127 ? 'it was stopped by signal ' . ($? & 127) . " before it could tell what it loaded\n"
                        : 'it ended with status ' . ($? >> 8) . " before it could tell what it loaded\n";
    }
    my %report = (file => [], tree => [], inc => []);
    open my $in, '<', $out or return;
    my $from = $st->{from_child};
    while (my $line = <$in>) {
        chomp $line;
        my ($kind, @f) = split /\t/, $line, -1;
        @f[0, 1] = ($from->($f[0]), $from->($f[1])) if $kind ne 'inc';
        push @{ $report{$kind} }, $kind eq 'inc' ? $from->($f[0]) : \@f;
    }
    close $in;
    return unless @{ $report{inc} };
    return \%report;
}

# Runs a child with its output collected; true when it succeeded. The
# output goes to a file, not a pipe: what the child leaves running (wine's
# own services) may hold a pipe open long after the child is gone.
sub _quiet_child {
    my ($st, @cmd) = @_;
    my ($fh, $log) = tempfile('kyxc-child-XXXXXX', TMPDIR => 1, UNLINK => 1);
    my $pid = fork;
    die "kyxc: cannot start $st->{perl}: $!\n" unless defined $pid;
    if (!$pid) {
        open STDOUT, '>&', $fh;
        open STDERR, '>&', \*STDOUT;
        open STDIN, '<', '/dev/null';
        exec @cmd or do { print "cannot run $st->{perl}: $!\n"; exit 127 };
    }
    waitpid $pid, 0;
    my $status = $?;
    seek $fh, 0, 0;
    $st->{messages} = do { local $/; my $m = <$fh>; defined $m ? $m : '' };
    close $fh;
    return !$status;
}

# Takes the files of a trace report; WHY(name, item) says why each came.
# Returns the names added.
sub _absorb {
    my ($st, $report, $why) = @_;
    my @added;
    for my $f (@{ $report->{file} }, @{ $report->{tree} }) {
        my ($name, $path, $item) = @$f;
        # Files loaded by absolute path (AutoLoader does so) keep their
        # library-relative name; other absolute names are not library files.
        if (File::Spec->file_name_is_absolute($name)) {
            $name =~ m{/(auto/.+)\z} or next;
            $name = $1;
        }
        next if $st->{files}{$name} || $path =~ m{\A\Q$HERE\E/} || _left_out($st, $name);
        $st->{files}{$name} = { path => $path, why => $why->($name, $item) };
        push @added, $name;
    }
    return @added;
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
    my ($st, $name) = @_;
    my $dir = _libdir($name, $st->{files}{$name}{path}) // return;
    (my $auto = "auto/$name") =~ s/\.pm\z//;
    opendir my $dh, "$dir/$auto" or return;
    my @added;
    for my $entry (sort readdir $dh) {
        next if -d "$dir/$auto/$entry" || $entry =~ /\A\./ || $st->{files}{"$auto/$entry"};
        $st->{files}{"$auto/$entry"} = { path => "$dir/$auto/$entry", why => "beside $name" };
        push @added, "$auto/$entry";
    }
    return @added;
}

# Data files directly in TOP/ beside TOP.pm whose names match PATTERN.
sub _add_data_dir {
    my ($st, $top, $pattern, $why) = @_;
    my $pm = $st->{files}{"$top.pm"} or return;
    my $dir = _libdir("$top.pm", $pm->{path}) // return;
    opendir my $dh, "$dir/$top" or return;
    my @added;
    for my $entry (sort readdir $dh) {
        next unless $entry =~ $pattern && -f "$dir/$top/$entry" && !$st->{files}{"$top/$entry"};
        $st->{files}{"$top/$entry"} = { path => "$dir/$top/$entry", why => $why };
        push @added, "$top/$entry";
    }
    return @added;
}

# [name, path] of packed files, for reading their texts.
sub _pairs {
    my ($st, @names) = @_;
    return map { [$_, $st->{files}{$_}{path}] } @names;
}

sub _slurp {
    my ($path) = @_;
    open my $fh, '<', $path or return '';
    binmode $fh;
    local $/;
    my $text = <$fh>;
    return defined $text ? $text : '';
}

1;
