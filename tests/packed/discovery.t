# How kyxc finds what a program loads after it has compiled: the scan of
# packed texts (a table of source shapes), the closure over every module
# packed, what it must never do (stop a pack, pack what is not here), one
# traced run for names built from data, --list's reasons, and the message
# a packed program gives for a module that was not packed.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib", "$FindBin::Bin/../../tools/lib";
use PackedTest;
use KYX::Packer::Scan qw(scan);

# Source shapes -> modules and files the scan must find (and must not).
my @shapes = (
    ['sub f { require Foo::Bar; }',                   ['Foo::Bar']],
    [q{require "Foo/Bar.pm";},                       ['Foo::Bar']],
    [q{eval "use Foo::Bar; 1" or warn},               ['Foo::Bar']],
    [q{eval 'require Foo::Bar' or 0},                 ['Foo::Bar']],
    [q{use parent qw(Foo::A Foo::B);},                ['Foo::A', 'Foo::B', 'parent']],
    [q{use base 'Foo::A', "Foo::B";},                 ['Foo::A', 'Foo::B', 'base']],
    [q{use parent -norequire, 'Foo::A';},             ['parent']],
    [q{use if $] < 6, 'Foo::Old' => ();},             ['Foo::Old', 'if']],
    [q{load 'Foo::Bar';},                             ['Foo::Bar']],
    [q{Module::Runtime::require_module("Foo::Bar")},  ['Foo::Bar']],
    [q{use_module('Foo::Bar')->new},                  ['Foo::Bar']],
    [q{Class::Load::load_class('Foo::Bar')},          ['Foo::Bar']],
    [q{use POSIX ();},                                ['POSIX']],
    [q{DBI->connect("dbi:SQLite:dbname=$f", '', ''); DBI->connect('DBI:Pg(RaiseError=>1):db=x')}, ['DBD::Pg', 'DBD::SQLite']],
    [q{DBI->connect($dsn); my $s = "dbi: $x"},        []],
    [q{Mojolicious::Commands->start_app('Mojo::HelloWorld'); $x->isa('Foo::Base') || $x->can("Foo::Can")}, ['Mojo::HelloWorld']],
    [q{binmode STDOUT, ':encoding(UTF-8)';},          ['PerlIO::encoding']],
    [q{open my $fh, '<', \$text;},                    ['PerlIO::scalar']],
    [q{open(F, '<:via(Foo)', $x)},                    ['PerlIO::via', 'PerlIO::via::Foo']],
    [q{require $class; eval "require $name"},         []],
    [q{use 5.010; use v5.36; require 5.006;},         []],
    [q{my %h = (use => 1); $obj->require(1); $use = 2}, []],
    ["=head1 EXAMPLE\n\n  require Foo::InPod;\n\n=cut\nrequire Foo::Code;", ['Foo::Code']],
    ["  # use Foo::Commented;\nmy \$x = 1; # require Foo::After", ['Foo::After']],
);
for my $shape (@shapes) {
    my ($text, $want) = @$shape;
    is_deeply(scan($text)->{modules}, [sort @$want], "scan: $text");
}
is_deeply(scan(q{use Module::Pluggable search_path => ['App::Plugin', 'App::Extra'];
                 has namespaces => sub { ['Mojolicious::Command::Author', 'Mojolicious::Command'] };
                 find_modules 'Mojo::Cmd'; my @m = findsubmod App::Found; useall('App::Used'); find_modules $ns;})->{trees},
          [qw(App::Extra App::Found App::Plugin App::Used Mojo::Cmd Mojolicious::Command Mojolicious::Command::Author)],
          'scan: namespaces that plugin systems search');
is_deeply(scan(q{my $c = "Dpkg::Source::Package::V$v"; require 'Debconf::DbDriver::' . $type; my $m = "${class}::new"; "Top::$x"})->{trees},
          [qw(Debconf::DbDriver Dpkg::Source::Package)],
          'scan: class names built on a literal namespace');
is_deeply(scan(q{do "unicore/Name.pl"; require q(dumpvar.pl); do('x.pl'); my $p = "$privlib/pod/perldiag.pod"})->{files},
          ['dumpvar.pl', 'pod/perldiag.pod', 'unicore/Name.pl', 'x.pl'], 'scan: library files read by path');
is_deeply(scan(q{Tk->findINC('demos/widget_lib'); $w->findINC("x.xbm"); Tk->findINC($x)})->{data},
          ['demos/widget_lib', 'x.xbm'], 'scan: data files asked of Tk->findINC');

# A program whose modules load others only while it runs.
my $dir = scratch();
my %mod = (
    'My/Late.pm'     => "package My::Late;\nsub go { require My::Later; My::Later::go() }\n1;\n",
    'My/Later.pm'    => "package My::Later;\nuse My::Deep;\nsub go { 'later+' . My::Deep::go() }\n1;\n",
    'My/Deep.pm'     => "package My::Deep;\nsub go { 'deep' }\n1;\n",
    'My/Evaled.pm'   => "package My::Evaled;\nsub go { 'evaled' }\n1;\n",
    'My/Broken.pm'   => "package My::Broken;\ndie \"only loads beside its program\\n\" unless \$main::READY;\nsub go { 'broken' }\n1;\n",
    'My/Dyn.pm'      => "package My::Dyn;\nsub go { 'dyn' }\n1;\n",
    'My/Parent.pm'   => "package My::Parent;\nsub go { 'parent' }\n1;\n",
    'My/Child.pm'    => "package My::Child;\nsub new { eval q{use parent 'My::Parent'; 1} or die \$@; bless {}, shift }\n1;\n",
);
for my $name (sort keys %mod) {
    my ($sub) = $name =~ m{\A(.*)/};
    mkdir "$dir/lib";
    mkdir "$dir/lib/$sub";
    spew("$dir/lib/$name", $mod{$name});
}
my $script = spew("$dir/app.pl", <<'EOS');
use strict;
use warnings;
our $READY = 1;
my $which = shift // 'all';
if ($which eq 'all') {
    require My::Late;
    print My::Late::go(), "\n";
    eval "use My::Evaled; 1" or die $@;
    print My::Evaled::go(), "\n";
    require "My/Broken.pm";
    print My::Broken::go(), "\n";
    require My::Child;
    print My::Child->new->isa('My::Parent') ? "child\n" : "orphan\n";
    require Not::Installed::Anywhere if 0;
}
my $dyn = join '::', 'My', ucfirst lc 'DYN';
print eval("require $dyn; 1") ? $dyn->go . "\n" : "no $dyn\n";
EOS

my $plain = run([$KYXC, '-q', '-I', "$dir/lib", '-o', "$dir/app", $script], timeout => 300);
is($plain->{status}, 0, 'a module that dies when loaded alone does not stop the pack') or diag $plain->{err};
my $r = run([$NO_PERL, "$dir/app"], env => { TMPDIR => $dir });
is_deeply([$r->{status}, $r->{out}], [0, "later+deep\nevaled\nbroken\nchild\nno My::Dyn\n"],
          'packed with no options, modules loaded in subs, branches and string evals are there')
    or diag $r->{err};

my $list = run([$KYXC, '--list', '--trace', '-I', "$dir/lib", $script, '--', 'dyn'], timeout => 300);
is($list->{status}, 0, '--list --trace runs') or diag $list->{err};
my %why = map { /\A(\S+) +\d+  (.*)\z/ ? ($1 => $2) : () } split /\n/, $list->{out};
is_deeply({ map { ($_ => $why{"lib/$_"}) } qw(My/Late.pm My/Later.pm My/Deep.pm My/Evaled.pm My/Broken.pm
                                                My/Parent.pm My/Dyn.pm strict.pm) },
          { 'My/Late.pm' => 'scan of app.pl', 'My/Later.pm' => 'scan of My/Late.pm',
            'My/Deep.pm' => 'loaded by My::Later', 'My/Evaled.pm' => 'scan of app.pl',
            'My/Broken.pm' => 'scan of app.pl', 'My/Parent.pm' => 'scan of My/Child.pm',
            'My/Dyn.pm' => 'trace', 'strict.pm' => 'compile' },
          '--list tells why each file comes');
like($list->{out}, qr/^script\/app\.pl +\d+  the script$/m, '--list names the script');
ok(!grep({ m{Not/Installed} } keys %why), 'a name that is not installed here is left out');
ok(!-e "$dir/app.list", '--list writes nothing');

# -X leaves a module out, with its namespace and what only it loads.
my $without = run([$KYXC, '--list', '-X', 'My::Later', '-X', 'My::Evaled', '-I', "$dir/lib", $script], timeout => 300);
my @packed = $without->{out} =~ m{^lib/(My/\S+)}mg;
is_deeply(\@packed, [qw(My/Broken.pm My/Child.pm My/Late.pm My/Parent.pm)], '-X leaves modules out')
    or diag $without->{err};

my $traced = run([$KYXC, '-q', '--trace', '-I', "$dir/lib", '-o', "$dir/traced", $script, '--', 'dyn'], timeout => 300);
is($traced->{out}, "dyn\n", '--trace runs the program once, in the open');
$r = run([$NO_PERL, "$dir/traced", 'dyn'], env => { TMPDIR => $dir });
is($r->{out}, "dyn\n", 'a module named by data comes with --trace') or diag $r->{err};

# A traced run says it runs the program; what a run stopped by a signal
# loaded is kept, and a run that could not tell is a failure that says so.
{
    my $stopped = spew("$dir/stopped.pl", "require Text::Wrap; kill 'TERM', \$\$; sleep 5;\n");
    my $r = run([$KYXC, '--list', '-q', '--trace', $stopped], timeout => 300);
    like($r->{err}, qr/\Akyxc: running \S+stopped\.pl for real to trace what it loads/, '--trace says it runs the program, even with -q');
    like($r->{out}, qr{^lib/Text/Wrap\.pm +\d+  trace$}m, 'what a run stopped by a signal loaded is packed');
    my $vanished = spew("$dir/vanished.pl", "require Text::Wrap; require POSIX; POSIX::_exit(3);\n");
    $r = run([$KYXC, '--list', '--trace', $vanished], timeout => 300);
    like("$r->{status} $r->{err}", qr/\A[1-9]\d* .*the traced run of \S+vanished\.pl failed:\nit ended with status 3 before it could tell what it loaded\n\z/s,
         'a run that ends without telling fails with its status');
}

# A program that reads the library's pod files by path finds the carried
# copies through %Config; the helper that unpacks them stays inside the
# private directory whatever name it is asked for.
{
    my $pod = spew("$dir/pod.pl", <<'EOS');
use Config;
my $file = "$Config{privlibexp}/pod/perldiag.pod";
print -s $file ? "found\n" : "missing\n";
print index($file, $ENV{KYX_TEMP}) == 0 || $file =~ m{\A/proc/self/fd/\d+/} ? "inside\n" : "outside: $file\n";
require KYX::Packer::DataFile;
print join(',', map { defined $_ ? 'given' : 'refused' }
    map { scalar KYX::Packer::DataFile::path($_) } '../../etc/passwd', '/etc/passwd', 'lib/./pod', 'lib/pod/perldiag.pod'), "\n";
EOS
    pack_script($pod, "$dir/pod");
    $r = run([$NO_PERL, "$dir/pod"], env => { TMPDIR => $dir });
    is($r->{out}, "found\ninside\nrefused,refused,refused,given\n",
       'perldiag.pod is carried and found through $Config{privlibexp}; unsafe names are refused')
        or diag $r->{err};
}

# Class builders write %INC entries that are not files of their modules:
# a note ("(set by ...)", as Moose does), or the path of the file that
# declared the class (as Exception::Class does). Each module is packed from
# its own file, and classes declared inline are not packed at all.
{
    mkdir "$dir/lib/Cls";
    spew("$dir/lib/Cls/Maker.pm", <<'EOM');
package Cls::Maker;
package Cls::Inline;      sub kind { 'inline' }
package Cls::Real;        # a real file of its own exists too
BEGIN { $INC{'Cls/Inline.pm'} = __FILE__; $INC{'Cls/Noted.pm'} = '(set by Cls::Maker)' }
BEGIN { $INC{'Cls/Real.pm'} = __FILE__ }
1;
EOM
    spew("$dir/lib/Cls/Real.pm", "package Cls::Real;\nsub kind { 'real' }\n1;\n");
    my $cls = spew("$dir/cls.pl", <<'EOS');
use Cls::Maker;
delete $INC{'Cls/Real.pm'};
require Cls::Real;
print join(',', Cls::Inline->kind, Cls::Real->kind), "\n";
EOS
    my $listed = run([$KYXC, '--list', '-I', "$dir/lib", $cls], timeout => 300);
    is($listed->{status}, 0, 'a pack with %INC notes of class builders runs') or diag $listed->{err};
    my %size = map { /\Alib\/(\S+) +(\d+)  / ? ($1 => $2) : () } split /\n/, $listed->{out};
    is_deeply([map { $size{$_} } qw(Cls/Inline.pm Cls/Noted.pm Cls/Real.pm)], [undef, undef, -s "$dir/lib/Cls/Real.pm"],
              'inline classes are not packed, and a module comes from its own file');
    pack_script($cls, "$dir/cls", '-I', "$dir/lib");
    $r = run([$NO_PERL, "$dir/cls"], env => { TMPDIR => $dir });
    is($r->{out}, "inline,real\n", 'the packed program has both classes') or diag $r->{err};
}

# Files a module reads beside its own file, found from __FILE__, and its
# share directory, found through @INC as File::ShareDir finds it; not the
# data of another module's namespace, nor build files.
{
    my %tree = (
        'Res/Reader.pm'               => "package Res::Reader;\nuse File::Basename;\nmy \$here = dirname(__FILE__);\n"
            . "sub slurp { open my \$f, '<', \$_[0] or return \"missing \$_[0]\"; local \$/; scalar <\$f> }\n"
            . "sub all { join '', map { slurp(\"\$here/\$_\") } 'resources/a.txt', 'Reader/tmpl/b.ep' }\n"
            . "sub share { for (\@INC) { return slurp(\"\$_/auto/share/dist/Res-Reader/c.txt\") if !ref && -d \"\$_/auto/share/dist/Res-Reader\" } 'no share' }\n1;\n",
        'Res/resources/a.txt'         => "a\n",
        'Res/Reader/tmpl/b.ep'        => "b\n",
        'Res/Reader/ppport.h'         => "/* build only */\n",
        'Res/Other.pm'                => "package Res::Other;\n1;\n",
        'Res/Other/big.dat'           => "not ours\n",
        'auto/share/dist/Res-Reader/c.txt' => "c\n",
    );
    for my $name (sort keys %tree) {
        my $path = "$dir/lib/$name";
        my @parts = split m{/}, $name;
        mkdir join '/', "$dir/lib", @parts[0 .. $_] for 0 .. $#parts - 1;
        spew($path, $tree{$name});
    }
    my $res = spew("$dir/res.pl", "use Res::Reader;\nprint Res::Reader::all(), Res::Reader::share();\n");
    my $listed = run([$KYXC, '--list', '-I', "$dir/lib", $res], timeout => 300);
    my %why = map { /\Alib\/(\S+) +\d+  (.*)\z/ ? ($1 => $2) : () } split /\n/, $listed->{out};
    is_deeply([map { $why{$_} } qw(Res/resources/a.txt Res/Reader/tmpl/b.ep auto/share/dist/Res-Reader/c.txt
                                    Res/Reader/ppport.h Res/Other/big.dat)],
              ['beside Res/Reader.pm', 'beside Res/Reader.pm', 'share of Res/Reader.pm', undef, undef],
              'data beside a module and its share directory come, build files and other namespaces do not');
    pack_script($res, "$dir/res", '-I', "$dir/lib");
    $r = run([$NO_PERL, "$dir/res"], env => { TMPDIR => $dir });
    is($r->{out}, "a\nb\nc\n", 'the packed module finds them beside its real file') or diag $r->{err};
}

# A module that was not packed: perl's own first words (callers match on
# them), then what to do about it.
{
    my $missing = spew("$dir/missing.pl", "my \$m = 'My::' . 'Dyn'; eval \"require \$m; 1\" or print \$@;\n");
    pack_script($missing, "$dir/missing", '-I', "$dir/lib");
    $r = run([$NO_PERL, "$dir/missing"], env => { TMPDIR => $dir });
    like($r->{out}, qr{\ACan't locate My/Dyn\.pm in \@INC.*My::Dyn was not packed \(pack again with kyxc -M My, or -I DIR if DIR beside the script holds it\)}s,
         'the message names the module and the option that packs it');
}

done_testing;
