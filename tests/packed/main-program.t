# A packed program runs as the main program of its interpreter, as under
# "perl script.pl": phase blocks in their order, an empty top-level caller,
# the same statuses; it loads only what it carries, a module it lacks is
# named with the way to pack it, and damage is reported, never cached.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use PackedTest;

my $dir = scratch();

# Under perl and packed alike; $0 and __FILE__ are reduced to their last
# component, which is the script's name under perl and the packed file's.
my $phases = spew("$dir/phases.pl", <<'EOS');
use strict;
use warnings;
my $name = sub { my ($f) = @_; $f =~ s{.*/}{}; $f =~ s/\.pl\z//; $f };
BEGIN { print "begin\n" }
UNITCHECK { print "unitcheck\n" }
CHECK { print "check\n" }
INIT { print "init\n" }
END { print "end $?\n" }
print "body caller=", (caller() ? 'yes' : 'no'), " 0=", $name->($0), " file=", $name->(__FILE__),
    " line=", __LINE__, " args=", join('|', @ARGV), "\n";
print "phase=${^GLOBAL_PHASE}\n";
my $how = shift // '';
exit 3 if $how eq 'exit';
die "broken\n" if $how eq 'die';
die "at a line" if $how eq 'where';
kill 'TERM', $$ if $how eq 'signal';
sleep 5 if $how eq 'signal';
$? = 0;
END { $? = 7 if ($ARGV[0] // '') eq 'endstatus' }
EOS
my $packed = pack_script($phases, "$dir/phases");

subtest 'phases, caller, $0, __FILE__ and statuses as under perl' => sub {
    for my $args ([], ['exit'], ['die'], ['where'], ['signal'], ['endstatus'], ['x y', '', '--', '-e']) {
        my $perl = run(['perl', $phases, @$args], cwd => $dir);
        my $ours = run([$packed, @$args], cwd => $dir);
        my $label = "args (@$args)";
        is($ours->{status}, $perl->{status}, "$label: status");
        is($ours->{out}, $perl->{out}, "$label: output");
        (my $want = $perl->{err}) =~ s{\Q$phases\E}{$packed}g;
        is($ours->{err}, $want, "$label: messages name the packed file");
    }
    like(run([$packed])->{out}, qr/\Abegin\nunitcheck\ncheck\ninit\nbody caller=no /, 'INIT runs before the body');
};

subtest 'switches on the #! line act as under perl' => sub {
    # Each switch with the arguments it reads; an -i run edits a fresh copy
    # of the input, which is compared too. What perl refuses on a #! line,
    # kyxc refuses with perl's own words. A taint switch is given to perl by
    # the system too, when the script is started by its name.
    my @cases = (['-T'], ['-wT', 'a'], ['-t'], ['-s -T', '-x'], ['-w'], ['-W'], ['-X'], ['-l'], ['-0777'], ['-n'], ['-p'], ['-lan'], ['-F: -lan'],
                 ['-s', '-x', '-y=v', '--', '-z', 'a'], ['-s'], ['-wl -s', '-x'], ['-pi.bak', 'EDIT'],
                 ['-U'], ['-CS'], ['-x']);
    my $input = "a b:c\nc d\n";
    my $input_file = spew("$dir/switch-input", $input);
    for my $case (@cases) {
        my ($switch, @args) = @$case;
        my $script = spew("$dir/switch.pl", "#!/usr/bin/perl $switch\nour (\$x, \$y, \@F); my \$u;\n"
            . "print 't=', \${^TAINT}, ' tainted=', (eval { eval '#' . substr(\$ENV{PATH}, 0, 0); 1 } ? 0 : 1), ' w=', \$^W, ' f=', \$F[1] // '-', ' x=', \$x // '-', ' y=', \$y // '-', ' args=', join('|', \@ARGV),  ' u=', \$u . '';\n", 0755);
        my $packed = "$dir/switch";
        my $side = sub {
            my @run_args = map { $_ eq 'EDIT' ? spew("$dir/switch-edit", $input) : $_ } @args;
            my $r = run([@_, @run_args], stdin => $input_file, cwd => $dir);
            $r->{err} =~ s{\Q$script\E|\Q$packed\E}{SCRIPT}g;
            return [$r->{status}, $r->{out}, $r->{err}, (grep { $_ eq 'EDIT' } @args) ? slurp("$dir/switch-edit") : ()];
        };
        my $perl = $side->($switch =~ /[Tt]/ ? $script : ('perl', $script));
        unlink $packed;
        my $pack = run([$KYXC, '-q', '-o', $packed, $script], timeout => 300);
        (my $refusal = $perl->[2]) =~ s/SCRIPT/$script/g;
        if ($perl->[2] =~ /line 1\.\n\z/) {
            is("$pack->{status} $pack->{err}", "255 kyxc: $script does not compile:\n$refusal", "#!/usr/bin/perl $switch: kyxc refuses it as perl does");
            next;
        }
        is("$pack->{status} $pack->{err}", '0 ', "$switch: kyxc packs without a word");
        is_deeply($side->($packed), $perl, "#!/usr/bin/perl $switch (@args)");
    }
};

subtest 'variables perl reads at start, on a first start and a warm one' => sub {
    # Each with what must hold: 'perl' the same as under perl, 'starts' the
    # same on every start (a seed alone perturbs the order by the start-up's
    # own hashes, which perl does not have), 'ignored' as without it (the
    # launcher clears PERL5OPT, PERL5LIB, PERLLIB and PERLIO).
    my $show = spew("$dir/start-vars.pl", 'my %h = map { $_ => 1 } "a" .. "z"; print join(",", keys %h), " unicode=${^UNICODE} w=$^W\n";');
    my $packed = pack_script($show, "$dir/start-vars");
    my @fixed = (PERL_HASH_SEED => 1, PERL_PERTURB_KEYS => 0);
    my @cases = ([perl => { @fixed }], [perl => { PERL_HASH_SEED => '0x1234', PERL_PERTURB_KEYS => 'NO' }],
                 [starts => { PERL_HASH_SEED => 1 }], [starts => { PERL_HASH_SEED => 7, PERL_PERTURB_KEYS => 2 }],
                 [perl => { PERL_UNICODE => 'SA', @fixed }], [perl => { PERL_UNICODE => '', @fixed }], [ignored => { PERL5OPT => '-w' }]);
    for my $case (@cases) {
        my ($holds, $env) = @$case;
        my $label = join ' ', map { "$_=$env->{$_}" } sort keys %$env;
        my $base = "$dir/start-vars-" . scalar(() = glob "$dir/start-vars-*");
        mkdir $base;
        my @starts = map { run([$packed], env => { %$env, TMPDIR => $base })->{out} } 1 .. 2;
        my $want = $holds eq 'perl' ? run(['perl', $show], env => $env)->{out}
                 : $holds eq 'ignored' ? run(['perl', $show])->{out} =~ s/\A\S+//r
                 : $starts[0];
        s/\A\S+// for $holds eq 'ignored' ? @starts : ();
        is_deeply(\@starts, [$want, $want], "$label: $holds, first start and warm start");
    }
};

subtest 'a lib/ beside the packed file adds modules and never replaces packed ones' => sub {
    my $top = "$dir/beside";
    mkdir $_ for $top, "$top/bin", "$top/lib", "$top/lib/My";
    spew("$top/lib/My/Thing.pm", "package My::Thing;\nsub v { 'packed' }\n1;\n");
    my $script = spew("$top/bin/app.pl", <<'EOS');
use FindBin;
use lib "$FindBin::Bin/../lib";
use My::Thing;
print My::Thing::v(), "\n";
print eval { require My::Extra; My::Extra::v() } // "no extra: $@", "\n";
EOS
    my $packed = pack_script($script, "$top/bin/app");
    spew("$top/lib/My/Thing.pm", "package My::Thing;\nsub v { 'on disk' }\n1;\n");
    spew("$top/lib/My/Extra.pm", "package My::Extra;\nsub v { 'extra on disk' }\n1;\n");
    my $r = run([$packed], env => { TMPDIR => $dir });
    is($r->{out}, "packed\nextra on disk\n", 'the packed module wins; one it lacks comes from the lib/ beside it')
        or diag $r->{err};
};

subtest 'pod2usage reads the script, not the executable' => sub {
    my $script = spew("$dir/usage.pl", "use Pod::Usage;\npod2usage(-verbose => 1, -exitval => 1);\n__END__\n\n=head1 SYNOPSIS\n\nusage [--flag]\n\n=head1 OPTIONS\n\n--flag does it\n\n=cut\n");
    my $packed = pack_script($script, "$dir/usage");
    my $perl = run(['perl', $script]);
    like($perl->{out}, qr/Usage:\s+usage \[--flag\].*--flag does it/s, 'the script documents itself');
    for my $start ('first', 'second') {
        my $ours = run([$packed], env => { TMPDIR => $dir });
        is_deeply([$ours->{status}, $ours->{out}], [$perl->{status}, $perl->{out}], "$start start: the same usage text");
    }
};

subtest 'only what it carries: @INC, modules and native extensions' => sub {
    my $script = spew("$dir/self.pl", <<'EOS');
use POSIX ();
use List::Util ();
BEGIN { print "first line: ", join(',', sort grep { !/\A(?:POSIX|List\/Util)\.pm\z/ } keys %INC), "\n" }
my $temp = $ENV{KYX_TEMP};
my @outside = grep { !ref && index($_, $temp) != 0 && !m{\A/proc/self/fd/} } @INC;
print "outside: @outside\n";
my @libs = grep { index($_, $temp) != 0 && !m{\A/proc/self/fd/} } @DynaLoader::dl_shared_objects;
print "system libraries: @libs\n";
print "posix: ", (POSIX::floor(2.5) == 2 ? 'ok' : 'wrong'), "\n";
EOS
    my $prog = pack_script($script, "$dir/self");
    for my $start (qw(first warm)) {
        my $r = run([$prog], env => { TMPDIR => $dir });
        is($r->{status}, 0, "$start start") or diag $r->{err};
        like($r->{out}, qr/^outside: $/m, "$start start: no directory outside the private one in \@INC");
        like($r->{out}, qr/^system libraries: $/m, "$start start: native extensions from the private directory");
        like($r->{out}, qr/^posix: ok$/m, "$start start: they work");
    }
};

# What a program chooses while it runs waits in the packed file until first
# used: a CJK encoding (a native extension), a Date::Manip zone, a module
# that reads a data file beside itself, a file run with do, an autoloaded
# function. Each is unpacked when asked for and works alike on a first and a
# warm start; the marker covers it, so a damaged copy is repaired.
subtest 'modules chosen at run time are unpacked on first use' => sub {
    my $lib = "$dir/runtime-lib";
    mkdir $_ for $lib, "$lib/Late", "$lib/Late/Data", "$lib/auto", "$lib/auto/Late", "$lib/auto/Late/Auto";
    spew("$lib/Late/Data.pm", "package Late::Data;\nuse File::Basename;\n"
        . "sub table { open my \$f, '<', dirname(__FILE__) . '/Data/table.txt' or return 'missing'; local \$/; scalar <\$f> }\n"
        . "sub where { __FILE__ eq \$INC{'Late/Data.pm'} && -f __FILE__ ? 'real file' : __FILE__ }\n"
        . "sub data { local \$/; scalar <DATA> }\n1;\n__DATA__\nafter data\n");
    spew("$lib/Late/Data/table.txt", "table beside\n");
    spew("$lib/Late/Auto.pm", "package Late::Auto;\nuse AutoLoader 'AUTOLOAD';\n1;\n__END__\n");
    spew("$lib/auto/Late/Auto/later.al", "package Late::Auto;\nsub later { 'autoloaded' }\n1;\n");
    spew("$lib/auto/Late/Auto/autosplit.ix", "package Late::Auto;\nsub later;\n1;\n");
    spew("$lib/late-config.pl", "{ colour => 'blue' };\n");
    my $script = spew("$dir/runtime.pl", <<'EOS');
my $what = shift // '';
exit 0 if $what eq 'nothing';
my @names = ('Encode', 'Late::Data', 'Late::Auto', 'Date::Manip::Date');
for my $name (@names) { eval "require $name; 1" or die $@ }
print "sjis: ", unpack('H*', Encode::encode('shiftjis', "\x{3042}")), "\n";
print "data: ", Late::Data::table(), Late::Data::data(), Late::Data::where(), "\n";
print "auto: ", Late::Auto::later(), "\n";
print "do: ", (do 'late-config.pl')->{colour}, "\n";
my $date = Date::Manip::Date->new;
$date->config('setdate', 'zone,Asia/Tokyo');
$date->parse('2024-07-01 12:00:00');
print "zone: ", $date->printf('%Z'), "\n";
EOS
    my $prog = pack_script($script, "$dir/runtime", '-I', $lib, map { ('-M', $_) }
                           qw(Encode::JP Late::Data Late::Auto Date::Manip));
    my $expect = "sjis: 82a0\ndata: table beside\nafter data\nreal file\nauto: autoloaded\ndo: blue\nzone: JST\n";
    my $base = "$dir/runtime-tmp";
    mkdir $base;
    my $r = run([$prog, 'nothing'], env => { TMPDIR => $base });
    is($r->{status}, 0, 'a first start that chooses nothing') or diag $r->{err};
    my ($cache) = glob("$base/kyx-*/cache-*");
    my @waiting = qw(lib/Encode/JP.pm lib/auto/Encode/JP/JP.so lib/Late/Data.pm lib/auto/Late/Auto/later.al
                     lib/late-config.pl lib/Date/Manip/TZ/astoky00.pm);
    is_deeply([grep { -e "$cache/inc/$_" } @waiting], [], 'leaves what it did not use in the file');
    ok(-f "$cache/inc/lib/Late/Data/table.txt", 'but unpacks data files, which are looked up by path');
    for my $start (qw(on-demand warm)) {
        $r = run([$prog], env => { TMPDIR => $base });
        is("$r->{status} $r->{out}$r->{err}", "0 $expect", "$start: every run-time choice works");
    }
    my $marker = slurp("$cache/inc/.complete");
    is_deeply([grep { $marker !~ /^file \d+ \d+ \Q$_\E$/m } @waiting], [], 'the marker lists what was unpacked');
    my @staged = grep { /\.tmp\z/ } split /\n/, `find $cache/inc`;
    is_deeply(\@staged, [], 'no staging file is left');
    open my $fh, '>>', "$cache/inc/lib/Late/Data.pm" or die $!;
    print {$fh} "die 'damaged';\n";
    close $fh;
    $r = run([$prog], env => { TMPDIR => $base });
    is("$r->{status} $r->{out}$r->{err}", "0 $expect", 'a changed copy is replaced');
};

subtest 'a module that was not packed' => sub {
    my $script = spew("$dir/missing.pl", <<'EOS');
my $fallback = eval { require Not::Packed::Here; 1 } ? 'loaded' : ($@ =~ /\ACan't locate Not\/Packed\/Here\.pm in \@INC/ ? 'fallback' : "odd: $@");
print "$fallback\n";
eval { require Other::Missing }; print $@;
require Text::Missing::Module;
EOS
    my $prog = pack_script($script, "$dir/missing");
    my $r = run(['./missing'], cwd => $dir);
    isnt($r->{status}, 0, 'a failing require still fails');
    is($r->{out}, "fallback\nCan't locate Other/Missing.pm in \@INC (Other::Missing was not packed (pack again with kyxc -M Other, or -I DIR if DIR beside the script holds it)) at ./missing line 3.\n",
       'eval fallbacks still match perl\'s opening; the message names the module');
    $r = run(["$dir/missing"]);
    is($r->{err}, "Can't locate Text/Missing/Module.pm in \@INC (Text::Missing::Module was not packed (pack again with kyxc -M Text, or -I DIR if DIR beside the script holds it)) at $dir/missing line 4.\n",
       'one line with the way to pack it, at the caller\'s line');
};

subtest 'children see no hand-over variables' => sub {
    my $script = spew("$dir/child.pl", <<'EOS');
print "self: ", join(',', sort grep { /\AKYX_ARG/ } keys %ENV), "\n";
open my $env, '-|', 'env' or die "env: $!";
print "child: ", join(',', sort map { /\A(KYX_ARG\w*)=/ ? $1 : () } <$env>), "\n";
EOS
    my $prog = pack_script($script, "$dir/child");
    my $r = run([$prog, 'one', 'two']);
    is($r->{out}, "self: \nchild: \n", 'KYX_ARGC and KYX_ARGV_* are gone') or diag $r->{err};
};

# Archives a packed program opens itself: searched before its own library,
# or after it (fallback), as before the program had an interpreter of its own.
subtest 'use KYX in a packed program' => sub {
    require Archive::Zip;
    for my $kyx (['first', 'Extra'], ['last', 'Late']) {
        my ($name, $module) = @$kyx;
        my $zip = Archive::Zip->new;
        $zip->addString("package $module; sub hello { '$module from $name.kyx' } 1;\n", "lib/$module.pm");
        $zip->writeToFileNamed("$dir/$name.kyx") == 0 or die "cannot write $name.kyx";
    }
    my $script = spew("$dir/archives.pl", <<"EOS");
use KYX "$dir/first.kyx";
use KYX { file => "$dir/last.kyx", fallback => 1 };
use Extra;
use Late;
print Extra::hello(), "\n", Late::hello(), "\n";
print length(KYX::read_file('script/archives.pl')) ? "own archive read\n" : "own archive missing\n";
EOS
    my $prog = pack_script($script, "$dir/archives", "-I", "$ROOT/lib");
    my $r = run([$prog]);
    is($r->{out}, "Extra from first.kyx\nLate from last.kyx\nown archive read\n", 'both archives searched, the own one read')
        or diag $r->{err};
    is($r->{status}, 0, 'succeeds');
};

# The archive runtime is loaded on a program's first call into it, which
# then goes on as if made directly: arguments aliased, context and caller
# kept; a function the runtime lacks is named where it was called. Here
# the runtime comes from a hook of the program's, with a probe in it.
subtest 'the first call into KYX loads it' => sub {
    my $script = spew("$dir/first-call.pl", <<'EOS');
unshift @INC, sub {
    return unless $_[1] eq 'KYX.pm';
    my $code = 'package KYX; sub probe { $_[0] = "changed" if @_ == 2; my @at = caller; '
             . 'wantarray ? ("list", scalar(@_), "line $at[2]") : defined(wantarray) ? "scalar" : print "void\n" } 1;';
    open my $fh, '<', \$code;
    return $fh;
};
my $arg = 'given';
my @list = KYX::probe($arg, 2);
print "@list; $arg\n";
my $scalar = KYX::probe(1);
print "$scalar\n";
KYX::probe();
KYX::DESTROY();
print eval { KYX::missing(); 1 } ? "called\n" : $@;
EOS
    my $prog = pack_script($script, "$dir/first-call");
    my $r = run([$prog]);
    is("$r->{status} $r->{out}", "0 list 2 line 9; changed\nscalar\nvoid\nUndefined subroutine &KYX::missing called at $prog line 15.\n",
       'loaded once, then each call as if made directly') or diag $r->{err};
};

# What dead starts leave behind (staging files and trees, the lock
# directory of older versions) neither stalls nor misleads the next start,
# which removes them.
subtest 'leftovers of dead starts' => sub {
    my $script = spew("$dir/left.pl", "print qq{ran\\n};\n");
    my $prog = pack_script($script, "$dir/left", '-T', 'left-test');
    my $tmp = "$dir/left-tmp";
    mkdir $tmp;
    is(run([$prog], env => { TMPDIR => $tmp })->{out}, "ran\n", 'first start');
    my ($cache) = glob("$tmp/kyx-*/cache-left-test-*");
    system('rm', '-rf', "$cache/inc");
    my $dead = 99999999;    # above any process id
    mkdir "$cache/inc.lock";
    mkdir "$cache/inc.$dead.42.tmp";
    spew("$cache/inc.$dead.42.tmp/half.pm", "1;\n");
    spew("$cache/0123abcd.pm.$dead.7.tmp", "partial");
    my $started = time;
    my $r = run([$prog], env => { TMPDIR => $tmp });
    is($r->{out}, "ran\n", 'the next start runs') or diag $r->{err};
    cmp_ok(time - $started, '<', 5, 'without waiting on the old lock');
    my @left = grep { -e } "$cache/inc.lock", "$cache/inc.$dead.42.tmp", "$cache/0123abcd.pm.$dead.7.tmp";
    is("@left", '', 'and removes what the dead start left');
};

# The launcher's open handle on the private directory: what is unpacked goes
# through it, even when KYX_TEMP names another directory by then.
subtest 'the private directory through the handed-over handle' => sub {
    my $script = spew("$dir/handle.pl", "print qq{through the handle\\n};\n");
    my $prog = pack_script($script, "$dir/handle");
    my ($real, $decoy) = ("$dir/real", "$dir/decoy");
    mkdir $_, 0700 for $real, $decoy;
    my $host = "$PackedTest::BUILD/native/kyx-host";
    my $r = run(['/bin/sh', '-c', 'exec 7<"$1"; shift; exec "$@"', 'sh', $real, $host],
        env => { KYX_INITIALIZED => 1, KYX_SPAWNED => 1, KYX_TEMP => $decoy, KYX_TEMP_FD => 7,
                 KYX_PROGNAME => $prog, KYX_ARGC => 1, KYX_ARGV_0 => $prog });
    is($r->{out}, "through the handle\n", 'runs') or diag $r->{err};
    ok(-f "$real/inc/.complete", 'unpacked into the directory behind the handle');
    ok(!-e "$decoy/inc", 'nothing in the directory the path names');
};

done_testing;
