package KYX::Packer::Trace;

# Loaded into a child perl that reports what a program loads:
#   perl -MKYX::Packer::Trace=OUTFILE,ITEM,... -c SCRIPT   (compile trace)
#   perl -MKYX::Packer::Trace=OUTFILE,ITEM,... -e 1        (load the items)
#   perl -MKYX::Packer::Trace=OUTFILE,@run SCRIPT ARGS     (one real run)
# An ITEM is a module name, loaded alone, or "+Module", loaded with every
# module of its namespace tree, less the parts named after "!" signs
# ("+Tk!Tk::MMutil"). Items load once the script has compiled,
# each on its own with failures ignored (parts of a tree only load on other
# systems, and a module found by reading a text may not load alone), so the
# report tells what each one brought. OUTFILE gets lines
#   file<TAB>name<TAB>path<TAB>item   (item empty: loaded by the program)
#   tree<TAB>name<TAB>path<TAB>item   (tree files that did not load)
#   inc<TAB>dir                       (the library directories searched)
# Only perl itself is used here, so nothing but the program's own
# dependencies ends up in %INC.

my ($outfile, $at_end, @items, %brought, @tree_files);

sub import {
    my ($class, $out, @args) = @_;
    $outfile = $out;
    if (@args && $args[0] eq '@run') {
        $at_end = 1;
        eval 'END { KYX::Packer::Trace::_dump() } 1' or die $@;
        # A server is stopped with a signal, which skips END blocks: report
        # first, then end by the same signal. Handlers the program sets
        # itself replace these, and its END blocks report.
        for my $signal (qw(INT TERM HUP QUIT)) {
            $SIG{$signal} = sub { _dump(); $SIG{$signal} = 'DEFAULT'; kill $signal, $$ };
        }
        return;
    }
    @items = @args;
    eval 'CHECK { KYX::Packer::Trace::_load_items(); KYX::Packer::Trace::_dump() } 1' or die $@;
}

sub _load_items {
    for my $item (@items) {
        my ($tree, $rest) = $item =~ /\A(\+?)(.+)\z/s;
        my ($module, @skip) = split /!/, $rest;
        my $file = join('/', split /::/, $module) . '.pm';
        my %before = map { $_ => 1 } keys %INC;
        _quietly(sub { require $file });
        if ($tree) {
            my %skip = map { (join('/', split /::/, $_) . '.pm' => 1) } @skip;
            my @files = grep { !$skip{ $_->[0] } } _tree($module);
            _quietly(sub { require $_->[0] }) for @files;
            push @tree_files, map { [@$_, $item] } @files;
        }
        $brought{$_} = $item for grep { !$before{$_} } keys %INC;
    }
}

sub _quietly {
    my ($code) = @_;
    local $SIG{__WARN__} = sub { };
    open my $saved, '>&', \*STDOUT;
    open STDOUT, '>', '/dev/null';
    eval { $code->(); 1 };
    open STDOUT, '>&', $saved;
}

# Every .pm file below Module/ in the library directories, first one wins.
sub _tree {
    my ($module) = @_;
    my $sub = join '/', split /::/, $module;
    my (%seen, @found);
    for my $dir (grep { !ref } @INC) {
        my @todo = ($sub);
        while (defined(my $rel = shift @todo)) {
            opendir my $dh, "$dir/$rel" or next;
            for my $entry (sort grep { !/\A\./ } readdir $dh) {
                my $path = "$dir/$rel/$entry";
                if (-d $path) { push @todo, "$rel/$entry" }
                elsif ($entry =~ /\.pm\z/ && !$seen{"$rel/$entry"}++) {
                    push @found, ["$rel/$entry", $path];
                }
            }
        }
    }
    return @found;
}

# The file that holds NAME. A %INC value is only a hint: class builders
# write their own text there ("(set by Moose)") or the path of the file that
# declared the class (Exception::Class), so it is taken only when it is a
# readable file of that name; else the name is looked up in @INC as perl
# would, and a name no file holds (a class declared inline) has no file.
sub _file_of {
    my ($name) = @_;
    my $hint = $INC{$name};
    return $hint if defined $hint && !ref $hint && -f $hint && -r _
        && ($name =~ m{\A(?:/|[A-Za-z]:)} ? $hint eq $name : substr("/$hint", -length($name) - 1) eq "/$name");
    return if $name =~ m{\A(?:/|[A-Za-z]:)};
    for my $dir (grep { !ref } @INC) {
        return "$dir/$name" if -f "$dir/$name" && -r _;
    }
    return;
}

sub _dump {
    # The program's own switches and settings (-l on its #! line, $, and
    # $\) must not change the report's lines.
    local ($,, $\);
    open my $fh, '>', $outfile or die "Cannot write $outfile: $!\n";
    binmode $fh;    # the same lines whatever system the child runs on
    for my $name (sort keys %INC) {
        next if $name eq 'KYX/Packer/Trace.pm';
        my $path = _file_of($name) // next;
        my $item = defined $brought{$name} ? $brought{$name} : '';
        print {$fh} "file\t$name\t$path\t$item\n";
    }
    print {$fh} "tree\t$_->[0]\t$_->[1]\t$_->[2]\n" for grep { !$INC{$_->[0]} } @tree_files;
    print {$fh} "inc\t$_\n" for grep { !ref } @INC;
    close $fh or die "Cannot write $outfile: $!\n";
}

1;
