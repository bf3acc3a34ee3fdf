#!/usr/bin/perl
# toolrun.pl REQUEST | --names: the Linux side of toolstub.c. Runs one call of a cross
# tool that a Windows program (make, cmd.exe) made inside wine: reads the
# request (NUL-separated: tool name, Windows working directory, arguments),
# turns Windows paths into Linux ones, runs the real tool with its output
# going to files, and writes its exit code last, as REQUEST's .rc file.
#
# Only the fixed tools below run, by absolute path, with the arguments as a
# list (no shell), in a working directory inside the build tree.
use strict;
use warnings;
use Cwd qw(realpath);
use POSIX ();
use File::Basename qw(dirname basename);

my $TRIPLE = 'x86_64-w64-mingw32';
# The win32 thread model: Perl makes its own threads with the Windows API,
# so nothing needs winpthreads.
my %TOOL = (
    gcc => "/usr/bin/$TRIPLE-gcc-win32",
    'g++' => "/usr/bin/$TRIPLE-g++-win32",
    cpp => "/usr/bin/$TRIPLE-cpp-win32",
    map { $_ => "/usr/bin/$TRIPLE-$_" } qw(ar ranlib dlltool windres ld strip nm objdump as),
);

my $request = shift // die "usage: toolrun.pl REQUEST | --names\n";
# The names the stub is copied under.
if ($request eq '--names') {
    print "$_\n" for sort keys %TOOL;
    exit 0;
}
my $tools = realpath(dirname(__FILE__));
my $root = dirname($tools);
my $spool = "$tools/spool";
my ($id) = basename($request) =~ /^(\d+-\d+)\.req\z/
    or die "toolrun: not a request name: $request\n";
die "toolrun: request outside $spool\n" unless realpath(dirname($request)) eq $spool;
my $base = "$spool/$id";

my $code = eval { run_request() };
if (!defined $code) {
    open my $err, '>>', "$base.err";
    print {$err} "toolrun: $@";
    $code = 127;
}
open my $rc, '>', "$base.rc.tmp" or die "toolrun: $base.rc.tmp: $!\n";
print {$rc} "$code\n";
close $rc or die "toolrun: $base.rc.tmp: $!\n";
unlink "$base.req", "$base.rsp";
rename "$base.rc.tmp", "$base.rc" or die "toolrun: $base.rc: $!\n";
exit 0;

sub run_request {
    open my $in, '<:raw', "$base.req" or die "cannot read the request: $!\n";
    my @field = split /\0/, do { local $/; <$in> }, -1;
    pop @field if @field && $field[-1] eq '';
    my ($name, $cwd, @args) = @field;
    die "empty request\n" unless defined $cwd;
    $name = lc $name;
    $name =~ s/^\Q$TRIPLE\E-//;
    my $program = $TOOL{$name} or die "not a tool of this build: $name\n";
    my $dir = realpath(unix_path($cwd)) // die "no such directory: $cwd\n";
    die "working directory outside the build tree: $dir\n"
        unless $dir eq $root || index($dir, "$root/") == 0;
    @args = map { /^@(.+)/ ? '@' . response_file(unix_path($1), $dir) : unix_arg($_) } @args;

    local %ENV = (PATH => '/usr/bin:/bin', LC_ALL => 'C', TMPDIR => "$root/tmp");
    mkdir "$root/tmp";
    my $pid = fork // die "cannot fork: $!\n";
    if ($pid == 0) {
        # The child never returns into the code above: it runs the tool or ends.
        my $ready = chdir($dir) && open(STDIN, '<', '/dev/null')
            && open(STDOUT, '>', "$base.out") && open(STDERR, '>', "$base.err");
        { no warnings 'exec'; exec { $program } $program, @args if $ready; }
        print STDERR "toolrun: cannot run $program: $!\n";
        POSIX::_exit(127);
    }
    waitpid $pid, 0;
    return $? & 127 ? 128 + ($? & 127) : $? >> 8;
}

# A Windows drive path as a Linux one: Z: is the Linux root; other drives
# are what wine's dosdevices links name.
sub drive {
    my ($letter) = @_;
    return '' if lc $letter eq 'z';
    my $prefix = $ENV{WINEPREFIX} // die "WINEPREFIX is not set\n";
    return "$prefix/dosdevices/" . lc($letter) . ':';
}

sub unix_path {
    my ($path) = @_;
    $path =~ tr{\\}{/};
    $path =~ s{^([A-Za-z]):(?=/|\z)}{drive($1)}e;
    return $path;
}

# Backslashes become slashes and drive paths Linux paths, also where a path
# follows an option letter, '=', ',' or a quote (-IZ:\usr\include,
# -Wl,--out-implib,..\x.a). Macro definitions keep their text.
sub unix_arg {
    my ($arg) = @_;
    return $arg if $arg =~ /^-D/;
    $arg =~ tr{\\}{/};
    $arg =~ s{(^|^-[A-Za-z]|[=,";])([A-Za-z]):(?=/)}{$1 . drive($2)}ge;
    return $arg;
}

# gcc's response files: words split at white space, quoted with ' or ".
# Their paths are converted into a copy beside the request.
sub response_file {
    my ($path, $dir) = @_;
    $path = "$dir/$path" unless $path =~ m{^/};
    open my $in, '<:raw', $path or die "cannot read the response file $path: $!\n";
    my $text = do { local $/; <$in> };
    my @words;
    while ($text =~ /\G\s*(?:"([^"]*)"|'([^']*)'|(\S+))/gc) {
        push @words, $1 // $2 // $3;
    }
    open my $out, '>:raw', "$base.rsp" or die "cannot write $base.rsp: $!\n";
    for (@words) {
        (my $word = unix_arg($_)) =~ s/(["\\])/\\$1/g;
        print {$out} qq("$word"\n);
    }
    close $out or die "cannot write $base.rsp: $!\n";
    return "$base.rsp";
}
