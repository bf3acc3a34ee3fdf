package KYX::Dist;
use strict;
use warnings;

# Distribution archives (".kyx" files): zip archives laid out as a library
# ("lib/...", "script/...") that a plain loader can run or install.
#   blib_to_kyx   [dir]      zip a built module tree (dir/blib) into NAME.kyx
#   install_kyx   [archive]  copy its files into the library directories,
#                            keeping a record of what was written
#   uninstall_kyx [archive]  remove what that record lists
#   sign_kyx      [archive]  detached GnuPG signature, archive + ".asc"
#   verify_kyx    [archive]  check that signature
# Without an argument the commands work in the current directory or on its
# first ".kyx" file.

use Archive::Zip qw(:ERROR_CODES :CONSTANTS);
use Config;
use Cwd ();
use File::Basename ();
use File::Find ();
use File::Path ();
use File::Spec;

our $VERSION = '1.000';

sub _default_archive {
    my ($arg) = @_;
    return $arg if defined $arg && length $arg;
    opendir my $dh, '.' or die "Cannot read the current directory: $!\n";
    my ($first) = sort grep { /\.kyx\z/i && -f $_ } readdir $dh;
    die "No .kyx archive given and none in the current directory\n" unless defined $first;
    return $first;
}

sub _read_zip {
    my ($file) = @_;
    die "Cannot find '$file'\n" unless -f $file;
    my $zip = Archive::Zip->new;
    $zip->read($file) == AZ_OK or die "Read '$file' error: not a zip archive\n";
    return $zip;
}

sub blib_to_kyx {
    my ($dir) = @_;
    $dir = '.' unless defined $dir && length $dir;
    my $blib = File::Spec->catdir($dir, 'blib');
    die "No built module tree: '$blib' is not a directory\n" unless -d $blib;
    my $name = File::Basename::basename(Cwd::abs_path($dir)) . '.kyx';
    my $zip = Archive::Zip->new;
    my @manifest;
    for my $part ([lib => 'lib'], [arch => 'lib'], [script => 'script']) {
        my ($from, $to) = @$part;
        my $root = File::Spec->catdir($blib, $from);
        next unless -d $root;
        my @files;
        File::Find::find({ no_chdir => 1, wanted => sub {
            push @files, $_ if -f $_ && !/\.exists\z/;
        } }, $root);
        for my $file (sort @files) {
            my $rel = File::Spec->abs2rel($file, $root);
            $rel =~ s{\\}{/}g;
            my $member = $zip->addFile($file, "$to/$rel") or die "Cannot add '$file'\n";
            $member->desiredCompressionMethod(COMPRESSION_DEFLATED);
            push @manifest, "$to/$rel";
        }
    }
    die "Nothing to pack under '$blib'\n" unless @manifest;
    $zip->addString(join("\n", 'MANIFEST', @manifest) . "\n", 'MANIFEST');
    $zip->writeToFileNamed($name) == AZ_OK or die "Cannot write '$name'\n";
    print "Wrote $name (", scalar(@manifest), " files)\n";
    return $name;
}

# Where installed files go and where the record of them is kept; the
# environment may point them elsewhere (used by packagers and tests).
sub _install_dirs {
    my $lib = $ENV{KYX_INSTALL_LIB} || $Config{installsitelib};
    my $bin = $ENV{KYX_INSTALL_BIN} || $Config{installsitebin} || $Config{installbin};
    return ($lib, $bin);
}

sub _record_path {
    my ($lib, $archive) = @_;
    my $base = File::Basename::basename($archive);
    $base =~ s/\.kyx\z//i;
    return File::Spec->catfile($lib, 'auto', 'KYX', 'installed', "$base.list");
}

sub _safe_member_path {
    my ($name) = @_;
    return if $name =~ m{^/} || $name =~ m{\\} || grep { $_ eq '..' } split m{/}, $name;
    return 1;
}

sub install_kyx {
    my $archive = _default_archive(@_);
    my $zip = _read_zip($archive);
    my ($lib, $bin) = _install_dirs();
    my @written;
    for my $member ($zip->members) {
        next if $member->isDirectory;
        my $name = $member->fileName;
        my ($root, $rel) = $name =~ m{\A(lib|script)/(.+)\z} or next;
        die "Refusing unsafe member name '$name' in '$archive'\n" unless _safe_member_path($rel);
        my $dest = File::Spec->catfile($root eq 'lib' ? $lib : $bin, split m{/}, $rel);
        File::Path::make_path(File::Basename::dirname($dest));
        $member->extractToFileNamed($dest) == AZ_OK or die "Cannot write '$dest'\n";
        chmod 0755, $dest if $root eq 'script';
        push @written, $dest;
    }
    my $record = _record_path($lib, $archive);
    File::Path::make_path(File::Basename::dirname($record));
    open my $fh, '>', $record or die "Cannot write '$record': $!\n";
    print {$fh} "$_\n" for @written;
    close $fh or die "Cannot write '$record': $!\n";
    print "Installed ", scalar(@written), " files from $archive\n";
    return \@written;
}

sub uninstall_kyx {
    my $archive = _default_archive(@_);
    my ($lib) = _install_dirs();
    my $record = _record_path($lib, $archive);
    open my $fh, '<', $record or die "Nothing recorded as installed from '$archive' ($record: $!)\n";
    chomp(my @files = <$fh>);
    close $fh;
    my $removed = 0;
    for my $file (@files) {
        next unless -e $file;
        unlink $file or die "Cannot remove '$file': $!\n";
        $removed++;
    }
    unlink $record;
    print "Removed $removed files installed from $archive\n";
    return $removed;
}

sub _gpg {
    for my $dir (File::Spec->path) {
        my $gpg = File::Spec->catfile($dir, 'gpg');
        return $gpg if -x $gpg;
    }
    die "GnuPG (gpg) is not installed on this machine: cannot sign or verify\n";
}

sub sign_kyx {
    my $archive = _default_archive(@_);
    die "Cannot find '$archive'\n" unless -f $archive;
    my $gpg = _gpg();
    system($gpg, '--batch', '--yes', '--armor', '--detach-sign', '--output', "$archive.asc", $archive) == 0
        or die "gpg could not sign '$archive'\n";
    print "Signed $archive as $archive.asc\n";
    return "$archive.asc";
}

sub verify_kyx {
    my $archive = _default_archive(@_);
    die "Cannot find '$archive'\n" unless -f $archive;
    die "No signature '$archive.asc' for '$archive'\n" unless -f "$archive.asc";
    my $gpg = _gpg();
    system($gpg, '--batch', '--verify', "$archive.asc", $archive) == 0
        or die "Bad or untrusted signature on '$archive'\n";
    print "Good signature on $archive\n";
    return 1;
}

1;
