package KYX::Packer::Scan;
use strict;
use warnings;

# Reads Perl source text, without running it, for the modules and files it
# may load while it runs: what a compile of the program cannot see because
# it happens inside a sub, a branch or a string eval. Only literal names
# count; a name built from data is for "kyxc --trace". The scan errs on the
# side of finding too much: a name that names nothing on the building
# machine is dropped later, and an extra module only costs space.

use Exporter 'import';
our @EXPORT_OK = qw(scan module_file);

my $NAME = qr/[A-Za-z_]\w*(?:(?:::|')\w+)*/;

# Module loaders that take a literal class name as their first argument:
# Module::Load, Module::Runtime, Class::Load and their kin.
my $LOADER = qr/\b(?:load|autoload|load_remote|load_class|try_load_class|load_optional_class
                  |load_first_existing_class|require_module|use_module|use_package_optimistically)/x;

# PerlIO layers that are modules of their own, by what names them.
my @LAYERS = (
    [qr/:encoding\(/ => 'PerlIO::encoding'],
    [qr/:via\(/      => 'PerlIO::via'],
    [qr/:scalar\b/   => 'PerlIO::scalar'],
    [qr/\bopen\s*\(?\s*(?:my\s+)?[\$\w]+\s*,\s*['"][^'"]*['"]\s*,\s*\\\s*(?:my\s+)?\$/ => 'PerlIO::scalar'],
);

# Plugin systems that load every module below a namespace they name by a
# literal: Module::Pluggable's search_path, Mojo::Loader's find_modules,
# Module::Find's findsubmod/findallmod/usesub/useall, Mojolicious's
# namespaces.
my $NAMESPACE_LIST = qr/\b(?:search_path|namespaces)\b\s*(?:=>|\()\s*(?:sub\s*\{\s*)?(\[[^\]]*\]|(['"])[^'"]*\2)/;
my $NAMESPACE_CALL = qr/\b(?:find_modules|find_packages|findsubmod|findallmod|usesub|useall)\b\s*\(?\s*(['"]?)($NAME)\1/;

# scan(TEXT) -> { modules => [Module::Name, ...], trees => [Namespace, ...],
#                 files => [lib/relative/file, ...], data => [name, ...] }
# "trees" are namespaces whose every module a plugin system may load;
# "data" holds the names the program hands to Tk->findINC.
sub scan {
    my ($text) = @_;
    $text = _without_pod($text);
    my (%modules, %trees, %files, %data);
    my $add = sub { my $m = _clean($_[0]); $modules{$m} = 1 if defined $m };

    # require Foo::Bar / use Foo::Bar / no Foo::Bar, also inside string evals
    while ($text =~ /(?<![\$\@%&>\w])(?:require|use|no)\s+((?>$NAME))(?!\s*(?:=>|->|,))/g) {
        $add->($1);
    }
    # require "Foo/Bar.pm", do "unicore/Name.pl", require q(dumpvar.pl)
    while ($text =~ /\b(require|do)\s*\(?\s*(?:qq?\s*)?(['"(\[{])((?:[\w.-]+\/)*[\w.-]+\.p[ml])['")\]}]/g) {
        my ($how, $file) = ($1, $3);
        next if $file =~ m{\A\.|/\.\.?/};
        if ($file =~ /\.pm\z/) { $add->(file_module($file)) } else { $files{$file} = 1 }
    }
    # use parent / use base lists; -norequire lists name nothing to load
    while ($text =~ /\buse\s+(?:parent|base)\b([^;]*);/g) {
        my $list = $1;
        next if $list =~ /-norequire/;
        $list =~ s/\bqw?\s*(?=[^\w\s])//g;
        $add->($_) for $list =~ /($NAME)/g;
    }
    # use if COND, 'Module' => ...
    while ($text =~ /\buse\s+if\b([^;]*);/g) {
        my $args = $1;
        $add->($1) if $args =~ /(?:,|=>)\s*(?:q\w?\s*[(\[{'"]|['"])\s*($NAME)/;
    }
    # load 'Foo', require_module("Foo"), load_class 'Foo', load Foo::Bar;
    while ($text =~ /$LOADER\s*\(?\s*(?:(['"])($NAME)\1|($NAME)\s*;)/g) {
        my $name = defined $2 ? $2 : $3;
        $add->($name) if defined $2 || $name =~ /::/;
    }
    while ($text =~ /$NAMESPACE_LIST/g) {
        my $list = $1;
        $trees{$_} = 1 for grep { defined _clean($_) } $list =~ /['"]($NAME)['"]/g;
    }
    $trees{$2} = 1 while $text =~ /$NAMESPACE_CALL/g;
    # A class name built on a literal namespace ("Dpkg::Source::Package::V$v",
    # 'Debconf::DbDriver::' . $type) is one of the modules below it.
    while ($text =~ /(['"])((?:[A-Za-z_]\w*::)+)\w*(?:\$\{?\w|\1\s*\.)/g) {
        (my $namespace = $2) =~ s/::\z//;
        $trees{$namespace} = 1 if $namespace =~ /::/;
    }
    # DBI->connect("dbi:SQLite:dbname=x") loads the driver its string names
    $modules{"DBD::$1"} = 1 while $text =~ /['"]dbi:([A-Za-z_]\w*)(?:\([^)]*\))?:/gi;
    # A class named by literal to a method (->start_app('My::App'),
    # ->build_app, ->new_with_traits...) is often loaded by it; asking what
    # a class is (isa, can, does) loads nothing.
    while ($text =~ /->\s*(?!(?:isa|can|does|DOES|VERSION)\b)\w+\s*\(\s*(['"])($NAME)\1/g) {
        my $name = $2;
        $add->($name) if $name =~ /::/;
    }
    for my $layer (@LAYERS) {
        $modules{ $layer->[1] } = 1 if $text =~ $layer->[0];
    }
    $modules{"PerlIO::via::$1"} = 1 while $text =~ /:via\(\s*(?:PerlIO::via::)?($NAME)\s*\)/g;
    # the library's own pod files, read by path (perldiag.pod for splain)
    $files{"pod/$1.pod"} = 1 while $text =~ m{/pods?/(perl\w*)\.pod\b}g;
    # Tk->findINC('name'), $widget->findINC("name")
    while ($text =~ /findINC\s*\(\s*(['"])([^'"\$\@]+)\1\s*\)/g) {
        $data{$2} = 1;
    }
    return {
        modules => [sort keys %modules],
        trees   => [sort grep { /::/ } keys %trees],
        files   => [sort keys %files],
        data    => [sort keys %data],
    };
}

# "Foo::Bar" -> "Foo/Bar.pm"
sub module_file {
    my ($module) = @_;
    return join('/', split /::/, $module) . '.pm';
}

sub file_module {
    my ($file) = @_;
    (my $module = $file) =~ s/\.pm\z//;
    return join '::', split m{/}, $module;
}

# A usable module name, or nothing: versions, keywords and a few words that
# follow "use"/"require" in prose are not modules.
my %NOT_A_MODULE = map { $_ => 1 } qw(
    unless while until for foreach my our local sub return the a an
    this that it to of in on is as and or not no with strict_vars
);
sub _clean {
    my ($name) = @_;
    $name =~ s/'/::/g;
    return if $NOT_A_MODULE{$name} || $name =~ /\A(?:v?\d|__)/ || $name =~ /::\z/;
    return $name;
}

# Documentation blocks and lines that are whole comments hold example code
# that the program never runs.
sub _without_pod {
    my ($text) = @_;
    $text =~ s/^=[a-zA-Z]\w*.*?(?:^=cut\b[^\n]*\n|\z)//msg;
    $text =~ s/^[ \t]*#.*$//mg;
    return $text;
}

1;
