# A packed program runs as a main program, exactly as under `perl script.pl`:
# the order of BEGIN, CHECK, INIT and END blocks, an empty `caller` at its top
# level, `$0`, its DATA section, and the status of exit, die and signals. The
# first start (which unpacks) and a warm start (which the host begins without
# the bootstrap) take different ways: both are held to perl.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib", "$FindBin::Bin/../packed/lib";
use PackedTest;

my $dir = scratch();

# name, script text, arguments
my @cases = (
    ['block order and arguments', <<'EOS', ['--encoding', 'cp1250', 'cz.txt']],
$| = 1;
print "body @ARGV\n";
BEGIN { print "begin\n" }
CHECK { print "check\n" }
INIT  { print "init @ARGV\n" }
END   { print "end\n" }
EOS
    ['top-level caller is empty', <<'EOS', []],
my @c = caller;
print scalar(@c) ? "caller: @c[0..2]\n" : "no caller\n";
print "main branch\n" unless caller;
sub inner { my @d = caller; print "inner called from package $d[0]\n" }
inner();
EOS
    ['$0 is the program; empty and spaced arguments', <<'EOS', ['a b', '']],
print "args: ", join('|', @ARGV), "\n";
print "0 is the program: ", ($0 =~ m{(?:^|/)prog\d+(?:\.pl)?\z} ? 'yes' : "no ($0)"), "\n";
EOS
    ['DATA section', <<'EOS', []],
print "data: $_" while <DATA>;
__DATA__
first line
second line
EOS
    ['exit status, END sees it', <<'EOS', []],
END { print "end sees $?\n" }
exit 3;
EOS
    ['END changes the status', <<'EOS', []],
END { $? = 5 }
print "body\n";
EOS
    ['die in the body', <<'EOS', []],
END { print "end after die\n" }
$! = 0;
die "boom\n";
EOS
    ['die with an errno set', <<'EOS', []],
$! = 13;
die "denied\n";
EOS
    ['killed by a signal', <<'EOS', []],
$| = 1;
print "before\n";
kill 'TERM', $$;
sleep 5;
print "not reached\n";
EOS
    ['warn and output streams', <<'EOS', []],
print STDOUT "out\n";
warn "careful\n";
printf STDERR "%s\n", 'err';
EOS
);

my $i = 0;
for my $case (@cases) {
    my ($label, $text, $args) = @$case;
    my $name = 'prog' . ++$i;
    my $script = spew("$dir/$name.pl", $text);
    my $packed = pack_script($script, "$dir/$name");
    my $plain = run(['perl', $script, @$args], cwd => $dir, env => { TMPDIR => $dir });
    for my $start ('first start', 'warm start') {
        my $ours = run([$packed, @$args], cwd => $dir, env => { TMPDIR => $dir }, timeout => 60);
        is($ours->{status}, $plain->{status}, "$label, $start: same status ($plain->{status})");
        is($ours->{out}, $plain->{out}, "$label, $start: same output");
        is($ours->{err}, $plain->{err}, "$label, $start: same standard error");
    }
}

# Odd program names: the program starts, and $0 and __FILE__ name it as perl
# would (a name with a newline cannot be carried into __FILE__: $0 alone).
my $self = pack_script(spew("$dir/self.pl", qq{print "\$0|", __FILE__, "|\\n"; exit 3;\n}), "$dir/self");
mkdir "$dir/odd";
for my $case (['a quote', 'a"b', 1], ['a space', 'a b', 1], ['a newline', "a\nb", 0]) {
    my ($label, $name, $file_too) = @$case;
    my $path = spew("$dir/odd/$name", slurp($self), 0755);
    for my $start ('first start', 'warm start') {
        my $r = run([$path], env => { TMPDIR => "$dir/odd-tmp" }, timeout => 60);
        is($r->{status}, 3, "program name with $label, $start: runs") or diag $r->{err};
        my ($zero, $file) = split /\|/, $r->{out};
        is($zero, $path, "program name with $label, $start: \$0");
        is($file, $path, "program name with $label, $start: __FILE__") if $file_too;
    }
}

done_testing;
