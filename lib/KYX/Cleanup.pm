package KYX::Cleanup;
# Clean mode's removal of the private temporary directory when the
# bootstrap's interpreter ends. Loaded only by the runs that end there (the
# option mode, the plain loader, programs run the old way); a program handed
# to an interpreter of its own is cleaned up by the native stages.
#
#   remove_private_dir($dir, log => CODE)
#       removes $dir and everything below it, links removed and never
#       followed. Should something still hold files there, a background
#       script retries for a few seconds. Returns true when $dir is gone.
use strict;
use warnings;
use KYX::Staging ();

our $VERSION = '1.000';

sub remove_private_dir {
    my ($dir, %opt) = @_;
    return 1 unless defined $dir && length $dir && -d $dir;
    my $log = $opt{log} || sub { };
    local ($!, $?, $@);
    $log->(qq{Removing files in "$dir"});
    _remove_tree($dir);
    return 1 unless -d $dir;
    return 0 if $^O =~ /\AMSWin/;

    my $script = _retry_script($dir) or return 0;
    system('/bin/sh', '-c', _shell_word($script) . ' >/dev/null 2>&1 &');
    $log->("Spawned background process to perform cleanup: $script");
    return 0;
}

sub _remove_tree {
    my ($path) = @_;
    if (-d $path && !-l $path) {
        if (opendir my $dh, $path) {
            _remove_tree("$path/$_") for grep { $_ ne '.' && $_ ne '..' } readdir $dh;
        }
        rmdir $path;
    } else {
        unlink $path;
    }
}

# A script beside the user's top directory (kyx-USER) that retries the
# removal and then removes itself; its path, or undef when none could be
# written.
sub _retry_script {
    my ($dir) = @_;
    (my $top = $dir) =~ s{[/\\][^/\\]+\z}{};
    (my $parent = $top) =~ s{[/\\][^/\\]+\z}{};
    $parent = '.' unless length $parent;
    my @chars = ('a' .. 'z', 'A' .. 'Z', '0' .. '9');
    for (1 .. 10) {
        my $script = "$parent/tmp" . join('', map { $chars[rand @chars] } 1 .. 5) . '.cmd';
        next if -e $script || -l $script;
        my $text = "#!/bin/sh\n"
                 . "x=1\n"
                 . "while [ \$x -lt 10 ]; do\n"
                 . "  rm -rf -- " . _shell_word($dir) . "\n"
                 . "  if [ ! -d " . _shell_word($dir) . " ]; then break; fi\n"
                 . "  sleep 1\n"
                 . "  x=`expr \$x + 1`\n"
                 . "done\n"
                 . "rm -f -- " . _shell_word($script) . "\n";
        return $script if eval { KYX::Staging::write_file($script, $text, mode => 0700); 1 };
    }
    return;
}

sub _shell_word {
    my ($text) = @_;
    $text =~ s/'/'\\''/g;
    return "'$text'";
}

1;
