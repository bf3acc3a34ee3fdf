# Clean mode: a per-process directory that is gone when the run ends,
# whether the launcher or the host alone ran it.
use strict;
use warnings;
use Test::More;
use lib 'lib';
use NativeTest;

my $dir = scratch();
my $top = "$dir/" . user_dir_name();
my $script = report_script("$dir/report.pl", "exit 3;\n");

sub run_clean {
    my (%o) = @_;
    my $r = run_prog(args => [$script], dir => $dir, %o);
    return ($r, parse_report($r->{out}));
}

# KYX_CLEAN itself is an inherited launch variable: the reset removes it.
my ($r, $rep) = run_clean(env => { base_env(TMPDIR => $dir, KYX_CLEAN => 1) });
like $rep->{env}{KYX_TEMP}, qr{/cache-[0-9a-f]{40}\z}, 'an inherited KYX_CLEAN does not count';

($r, $rep) = run_clean(env => { base_env(TMPDIR => $dir, KYX_GLOBAL_CLEAN => 1) });
is $r->{status}, 3, 'status 3 comes back in clean mode';
like $rep->{env}{KYX_TEMP}, qr{\A\Q$top\E/temp-\d+\z}, 'per-process directory';
is $rep->{env}{KYX_CLEAN}, '1', 'KYX_CLEAN';
ok !-e $rep->{env}{KYX_TEMP}, 'directory removed after the run';
ok -d $top, 'top directory stays';

($r, $rep) = run_clean(env => { base_env(TMPDIR => $dir, KYX_GLOBAL_CLEAN => 'yes') });
like $rep->{env}{KYX_TEMP}, qr{/temp-\d+\z}, 'KYX_GLOBAL_CLEAN turns clean mode on';
ok !-e $rep->{env}{KYX_TEMP}, 'and the directory goes';

# The packer writes the setting into the settings slot of the file.
my $patched = copy_exec(launcher(), "$dir/patched");
{
    open my $fh, '+<:raw', $patched or die $!;
    local $/;
    my $image = <$fh>;
    my $from = '__ENV_KYX_CLEAN__' . (' ' x 15);
    my $to = '__ENV_KYX_CLEAN__KYX_CLEAN=1    ';
    my $count = $image =~ s/\Q$from\E/$to/g;
    ok $count >= 1, "settings slot found ($count)";
    seek $fh, 0, 0;
    print {$fh} $image;
    close $fh;
}
($r, $rep) = run_clean(prog => $patched, env => { base_env(TMPDIR => $dir) });
is $r->{status}, 3, 'patched launcher runs';
is $rep->{env}{KYX_CLEAN}, '1', 'KYX_CLEAN set when the per-process directory was chosen';
like $rep->{env}{KYX_TEMP}, qr{/temp-\d+\z}, 'clean mode from the settings slot';
ok !-e $rep->{env}{KYX_TEMP}, 'directory removed';

($r, $rep) = run_clean(prog => $patched, env => { base_env(TMPDIR => $dir, KYX_GLOBAL_TEMP => "$dir/fixed") });
like $rep->{env}{KYX_TEMP}, qr{\A\Q$dir/fixed/\E.*/cache-[^/]+\z}, 'a fixed directory wins over the settings slot';
ok !exists $rep->{env}{KYX_CLEAN}, 'no clean mode then';

# The host alone (no launcher): it prepares the run and cleans up itself.
my $host = copy_exec(host(), "$dir/host-alone");
($r, $rep) = run_clean(prog => $host, env => { base_env(TMPDIR => $dir, KYX_GLOBAL_CLEAN => 1, KYX_INITIALIZED => 2,
                                                        KYX_PROGNAME => '/stale') });
is $r->{status}, 3, 'host alone runs the script';
is $rep->{zero}, $host, '$0 is the host\'s own argv[0] after the reset';
is $rep->{interp}, 'perl', '$^X';
like $rep->{env}{KYX_INITIALIZED}, qr/\A2\z/, 'the script\'s %ENV was taken before the host\'s reset';
my $children = run_prog(prog => $host, args => [write_script("$dir/child.pl", 'print qx{env} ')],
                        env => { base_env(TMPDIR => $dir, KYX_GLOBAL_CLEAN => 1, KYX_PROGNAME => '/stale') }, dir => $dir);
like $children->{out}, qr/^KYX_PROGNAME=\Q$host\E$/m, 'children see the environment the host prepared';
my ($temp) = $children->{out} =~ /^KYX_TEMP=(.*)$/m;
like $temp, qr{\A\Q$top\E/temp-\d+\z}, 'host chose a per-process directory';
ok !-e $temp, 'host removed it at the end';
ok -d $top, 'top directory stays';

done_testing;
