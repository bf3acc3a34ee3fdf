package NativeTest;
# Helpers for the end-to-end tests of the launcher and interpreter host: a
# fresh temporary area per test, scripts to run, and real processes started
# with an exact argument vector and a clean environment.
use strict;
use warnings;
use Exporter 'import';
use File::Temp ();
use File::Copy ();
use POSIX ();

our @EXPORT = qw(launcher host scratch write_script run_prog start_prog finish_prog
                 base_env report_script parse_report user_dir_name copy_exec launcher_cache_in);

sub launcher { $ENV{KYX_TEST_LAUNCHER} or die "KYX_TEST_LAUNCHER is not set\n" }
sub host { $ENV{KYX_TEST_HOST} or die "KYX_TEST_HOST is not set\n" }

my @keep;    # scratch directories live until the test file ends

sub scratch {
    my $dir = File::Temp->newdir('kyx-e2e-XXXXXX', TMPDIR => 1);
    push @keep, $dir;
    return "$dir";
}

END {
    # Directories handed to another user or made read-only still go.
    system('chmod', '-R', 'u+rwx', "$_") for @keep;
}

sub write_script {
    my ($path, $code) = @_;
    open my $fh, '>', $path or die "$path: $!";
    print {$fh} $code;
    close $fh;
    return $path;
}

sub copy_exec {
    my ($from, $to) = @_;
    File::Copy::copy($from, $to) or die "copy $from: $!";
    chmod 0755, $to;
    return $to;
}

# The environment a test starts from: nothing inherited but a PATH and HOME.
sub base_env { return (PATH => '/usr/bin:/bin', HOME => $ENV{HOME} // '/root', @_) }

# The top directory name the launcher uses for this user.
sub user_dir_name {
    my $name = getpwuid($>);
    $name =~ s/[^A-Za-z0-9]/_/g;
    return "kyx-$name";
}

# The cache directory the test launcher (a file without trailer, named by
# its digest) gets in the base directory base.
sub launcher_cache_in {
    my ($base) = @_;
    require Digest::SHA;
    return "$base/" . user_dir_name() . '/cache-' . Digest::SHA->new(1)->addfile(launcher())->hexdigest;
}

# start_prog(prog => path, args => [...], env => {...}, argv0 => name, dir => scratch,
#            cwd => working directory)
sub start_prog {
    my %o = @_;
    my $dir = $o{dir} // scratch();
    my ($out, $err) = ("$dir/stdout.$$." . ++$NativeTest::n, "$dir/stderr.$$.$NativeTest::n");
    my $prog = $o{prog} // launcher();
    my $pid = fork // die "fork: $!";
    if (!$pid) {
        open STDIN, '<', '/dev/null';
        open STDOUT, '>', $out or POSIX::_exit(120);
        open STDERR, '>', $err or POSIX::_exit(121);
        %ENV = %{ $o{env} // { base_env() } };
        chdir $o{cwd} or POSIX::_exit(122) if defined $o{cwd};
        no warnings 'exec';
        exec { $prog } ($o{argv0} // $prog), @{ $o{args} // [] };
        print STDERR "exec $prog: $!\n";
        POSIX::_exit(122);
    }
    return { pid => $pid, out => $out, err => $err };
}

sub finish_prog {
    my ($p) = @_;
    waitpid $p->{pid}, 0;
    my $st = $?;
    my $slurp = sub { open my $fh, '<', $_[0] or return ''; local $/; my $s = <$fh>; $s // '' };
    return {
        status => ($st & 127) ? 128 + ($st & 127) : $st >> 8,
        out    => $slurp->($p->{out}),
        err    => $slurp->($p->{err}),
    };
}

sub run_prog { finish_prog(start_prog(@_)) }

# A script that reports what it was given, one "key:hex" line per item.
sub report_script {
    my ($path, $extra) = @_;
    $extra //= '';
    return write_script($path, <<'PERL' . $extra);
my $hex = sub { unpack 'H*', $_[0] // '' };
print "arg:", $hex->($_), "\n" for @ARGV;
print "zero:", $hex->($main::boot_program), "\n";
print "interp:", $hex->($^X), "\n";
print "env:$_=", $hex->($ENV{$_}), "\n" for sort grep /^(KYX_|LD_LIBRARY_PATH$|PATH$)/, keys %ENV;
if (open my $maps, '<', "/proc/$$/maps") {
    my ($lib) = map { m{(\S*libperl\S*)\s*$} ? $1 : () } <$maps>;
    print "libperl:", $hex->($lib), "\n";
}
PERL
}

sub parse_report {
    my ($text) = @_;
    my %r = (args => [], env => {});
    for (split /\n/, $text) {
        my ($key, $hex) = /\A(\w+|env:\w+=?):?([0-9a-f]*)\z/ or next;
        my $value = pack 'H*', $hex;
        if ($key eq 'arg') { push @{ $r{args} }, $value }
        elsif ($key =~ /\Aenv:(\w+)=\z/) { $r{env}{$1} = $value }
        else { $r{$key} = $value }
    }
    return \%r;
}

1;
