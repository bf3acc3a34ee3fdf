package KYX::Packer::StartSet;
use strict;
use warnings;

# Which members of a packed program its first start unpacks, and which wait
# in the file until the program first asks for them. The first start
# unpacks what the compile-time trace (or a traced run) loaded, with the
# native libraries and autoload files beside those modules and the C
# libraries their native libraries link; every data file, because a module
# may look for its data by path (beside __FILE__, in a share directory)
# where no loader hook sees it; and everything outside the library (the
# script, the runner, files added with -a). Every other module waits: the
# host unpacks it when a require, use or do first asks for it, together
# with its companions (the native library and autoload files beside it and
# the C libraries that library links), which are written before it so that
# a module on disk always has them.
#
# The list is a member of the archive (KYX::Contract's START_LIST), one
# line per entry, fields separated by tabs:
#   on-demand<TAB>MEMBER              MEMBER waits for its first use
#   with<TAB>MEMBER<TAB>COMPANION     unpacking MEMBER unpacks COMPANION first
# A member the list does not name is unpacked at the first start, so a
# member the packer did not foresee is never missing.

use KYX::Contract qw(START_LIST);

# What a traced load is called in the reasons KYX::Packer::Deps gives.
my %LOADED = map { ($_ => 1) } 'compile', 'trace';

# Code that only a loader reads: modules and scripts, autoload files and
# their index, native libraries and their bootstrap files.
my $CODE = qr{\.(?:pm|pl|al|ix|bs|so(?:\.[\d.]+)?|dll|bundle|dylib)\z}i;

# plan(files => {library name => path}, why => {library name => reason},
#      shlibs => [[member, linked_by => [library names of native libraries]]])
# -> { on_demand => {member => 1}, with => {member => [companions]} }
# A C library with no list of what links it (Windows) comes at the first start.
sub plan {
    my (%opt) = @_;
    my $files = $opt{files};
    my $why = $opt{why} || {};
    my (%on_demand, %with);
    my $first_module = sub { my ($name) = @_; $LOADED{ $why->{$name} // '' } };
    for my $name (keys %$files) {
        next if $name =~ /\t|\n/ || $name !~ $CODE;
        my $owner = owner($name, $files);
        next if $first_module->($owner) || $first_module->($name) || $owner eq $name && $name =~ m{\Aauto/};
        $on_demand{"lib/$name"} = 1;
        push @{ $with{"lib/$owner"} }, "lib/$name" if $owner ne $name;
    }
    for my $lib (@{ $opt{shlibs} || [] }) {
        my ($member, $linked_by) = @$lib;
        my @owners = map { "lib/" . owner($_, $files) } @{ $linked_by || [] };
        next if !@owners || grep { !$on_demand{$_} } @owners;
        $on_demand{$member} = 1;
        push @{ $with{$_} }, $member for @owners;
    }
    # Companions in a fixed order: C libraries first, then the rest by name.
    for my $list (values %with) {
        @$list = sort { ($b =~ m{\Ashlib/}) <=> ($a =~ m{\Ashlib/}) || $a cmp $b } @$list;
    }
    return { on_demand => \%on_demand, with => \%with };
}

# The module a library file belongs to: Foo/Bar.pm for what sits in
# auto/Foo/Bar/, when that module is packed; else the file itself.
sub owner {
    my ($name, $files) = @_;
    my ($dir) = $name =~ m{\Aauto/(.+)/[^/]+\z} or return $name;
    my $module = "$dir.pm";
    return $files->{$module} ? $module : $name;
}

# The list member's text.
sub text {
    my ($plan) = @_;
    my $text = '';
    $text .= "on-demand\t$_\n" for sort keys %{ $plan->{on_demand} };
    for my $member (sort keys %{ $plan->{with} }) {
        $text .= "with\t$member\t$_\n" for @{ $plan->{with}{$member} };
    }
    return $text;
}

sub member_name { START_LIST }

1;
