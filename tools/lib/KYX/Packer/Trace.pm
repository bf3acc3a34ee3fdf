package KYX::Packer::Trace;

# Loaded into a child "perl -c" run of the program being packed:
#   perl -MKYX::Packer::Trace=OUTFILE,Module,... -c SCRIPT
# It loads the named modules and every module of their namespace trees
# (failures ignored: some parts of a tree only load on other systems), and
# once the script has compiled writes every loaded file to OUTFILE as
# "name<TAB>path" lines, plus "tree<TAB>name<TAB>path" for tree files that
# did not load. Only perl itself is used here, so nothing but the program's
# own dependencies ends up in %INC.

my ($outfile, @tree_files);

sub import {
    my ($class, $out, @modules) = @_;
    $outfile = $out;
    for my $module (@modules) {
        my $file = join('/', split /::/, $module) . '.pm';
        _quietly(sub { require $file });
        push @tree_files, _tree($module);
    }
    _quietly(sub { require $_->[0] }) for @tree_files;
    eval 'CHECK { KYX::Packer::Trace::_dump() } 1' or die $@;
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

sub _dump {
    open my $fh, '>', $outfile or die "Cannot write $outfile: $!\n";
    for my $name (sort keys %INC) {
        next if $name eq 'KYX/Packer/Trace.pm' || !defined $INC{$name} || ref $INC{$name};
        print {$fh} "$name\t$INC{$name}\n";
    }
    print {$fh} "tree\t$_->[0]\t$_->[1]\n" for grep { !$INC{$_->[0]} } @tree_files;
    close $fh or die "Cannot write $outfile: $!\n";
}

1;
