package KYX::Packer::Archive;
use strict;
use warnings;

# Builds the zip archive of a packed program: directory entries, MANIFEST,
# META.yml, the library under "lib/" (module texts stripped of their
# documentation), the script and the generated runner under "script/", and
# the GUI library's bitmaps at the top level where its file lookup asks.
# The same inputs give the same bytes: members in a fixed order, and every
# time taken from SOURCE_DATE_EPOCH when it is set (files newer than it are
# clamped to it), else from the files themselves, written as UTC.

use Archive::Zip qw(:ERROR_CODES :CONSTANTS);
use File::Basename qw(basename);
use POSIX ();
use KYX::Filter::PodStrip;
use KYX::Contract qw(START_LIST);

# The helper that patched library modules call to find their data files.
my $DATA_HELPER = 'KYX/Packer/DataFile.pm';

our $VERSION = '1.008';
our $PACKER  = "KYX::Packer version $VERSION";

# files:    { library name => path on disk }
# script:   path of the main script
# extras:   [ [member name, path], ... ]  (from -a)
# dist_name, clean, output (zip path), verbatim
# start:    the list of members unpacked on demand (KYX::Packer::StartSet)
sub build {
    my (%opt) = @_;
    my $zip = Archive::Zip->new;
    my $script_name = basename($opt{script});

    my $files = lib_files($opt{files});
    my @lib = map { ["lib/$_", $files->{$_}, $_] } sort keys %$files;
    my @top = map { [basename($_->[0]), $_->[1]] }
              grep { $_->[0] =~ m{\Alib/Tk/[^/]+\.xbm\z} } @lib;
    my @extras = @{ $opt{extras} || [] };

    my $start = length($opt{start} // '') ? $opt{start} : undef;
    my @names = ('MANIFEST', 'META.yml', (defined $start ? START_LIST : ()), (map { $_->[0] } @lib),
                 "script/$script_name", 'script/main.pl');
    push @names, map { $_->[0] } grep { $_->[0] !~ m{\A[^/]+\z} } @extras;
    my $now = _build_time($opt{script}, map { $_->[1] } @lib, @extras);
    my $pods = grep { m{\Alib/pod/} } @names;
    local $ENV{TZ} = 'UTC';
    POSIX::tzset();

    _dir($zip, $_, $now) for 'lib/', 'script/';
    _string($zip, 'MANIFEST', manifest(@names), $now);
    _string($zip, 'META.yml', meta_yml($opt{dist_name}, $opt{clean}, $opt{verbatim}), $now);
    _string($zip, START_LIST, $start, $now) if defined $start;
    for my $entry (@lib) {
        my ($member, $path, $name) = @$entry;
        if ($name =~ /\.(?:pm|ix|al)\z/i) {
            my $text = _slurp($path);
            $text = patch_module($name, $text);
            # No file name given: perl names the module by the path it is
            # loaded from, so __FILE__ is a real file beside its data.
            KYX::Filter::PodStrip->new->apply(\$text) unless $opt{verbatim};
            _string($zip, $member, $text, $now);
        } else {
            _file($zip, $member, $path);
        }
    }
    _file($zip, "script/$script_name", $opt{script});
    _string($zip, 'script/main.pl', runner("script/$script_name", $pods), $now);
    _file($zip, $_->[0], $_->[1]) for @top, @extras;

    my $status = $zip->writeToFileNamed($opt{output});
    delete local $ENV{TZ};
    POSIX::tzset();
    die "kyxc: cannot write the archive $opt{output}\n" unless $status == AZ_OK;
    return scalar $zip->members;
}

# The library files the archive carries, by name: those found, less
# compiled .pmc files, plus the data-file helper that the changed Tk.pm,
# Pod/Usage.pm and Getopt/Std.pm and the runner of programs reading pod
# files call.
sub lib_files {
    my ($found) = @_;
    my %files = map { ($_ => $found->{$_}) } grep { !/\.pmc\z/i } keys %$found;
    $files{$DATA_HELPER} //= _helper_path() if grep { $files{$_} } 'Tk.pm', 'Pod/Usage.pm', 'Getopt/Std.pm'
                                                 or grep { m{\Apod/} } keys %files;
    return \%files;
}

sub _helper_path {
    require File::Spec;
    my $dir = File::Basename::dirname(File::Spec->rel2abs(__FILE__));
    return "$dir/DataFile.pm";
}

# SOURCE_DATE_EPOCH when set, else the newest of the packed files.
sub _build_time {
    my (@paths) = @_;
    my $epoch = source_date_epoch();
    return $epoch if defined $epoch;
    my $newest = 0;
    for my $path (@paths) {
        my $mtime = (stat $path)[9];
        $newest = $mtime if defined $mtime && $mtime > $newest;
    }
    return $newest;
}

sub source_date_epoch {
    my $epoch = $ENV{SOURCE_DATE_EPOCH};
    return unless defined $epoch && length $epoch;
    die "kyxc: SOURCE_DATE_EPOCH must be a number of seconds, not '$epoch'\n"
        unless $epoch =~ /\A\d+\z/;
    # The zip format's times start in 1980.
    return $epoch < 315532800 ? 315532800 : $epoch;
}

sub _slurp {
    my ($path) = @_;
    open my $fh, '<', $path or die "kyxc: cannot read $path: $!\n";
    binmode $fh;
    local $/;
    my $text = <$fh>;
    return defined $text ? $text : '';
}

sub _compress {
    my ($member, $size) = @_;
    $member->desiredCompressionMethod($size ? COMPRESSION_DEFLATED : COMPRESSION_STORED);
    $member->desiredCompressionLevel(6) if $size;
}

sub _dir {
    my ($zip, $name, $time) = @_;
    my $member = $zip->addDirectory($name);
    $member->unixFileAttributes(040755);
    $member->setLastModFileDateTimeFromUnix($time);
}

sub _string {
    my ($zip, $name, $text, $time) = @_;
    my $member = $zip->addString($text, $name);
    $member->unixFileAttributes(0100644);
    $member->setLastModFileDateTimeFromUnix($time);
    _compress($member, length $text);
}

sub _file {
    my ($zip, $name, $path) = @_;
    die "kyxc: cannot read $path\n" unless -f $path && -r _;
    my $member = $zip->addFile($path, $name) or die "kyxc: cannot add $path\n";
    my $epoch = source_date_epoch();
    my $mtime = (stat $path)[9];
    $mtime = $epoch if defined $epoch && $mtime > $epoch;
    $member->setLastModFileDateTimeFromUnix($mtime < 315532800 ? 315532800 : $mtime);
    _compress($member, -s $path);
}

sub manifest {
    my (@names) = @_;
    return join "\n",
        '    <!-- accessible as jar:file:///NAME.kyx!/MANIFEST in compliant browsers -->',
        @names,
        q{    #<html><body onload="var X=document.body.innerHTML.split(/\n/);var Y='<iframe src=&quot;META.yml&quot; style=&quot;float:right;height:40%;width:40%&quot;></iframe><ul>';for(var x in X){if(!X[x].match(/^\s*#/)&&X[x].length)Y+='<li><a href=&quot;'+X[x]+'&quot;>'+X[x]+'</a>'}document.body.innerHTML=Y">};
}

sub meta_yml {
    my ($dist_name, $clean, $verbatim) = @_;
    return join '', map { "$_\n" }
        '---',
        'build_requires: {}',
        'conflicts: {}',
        "dist_name: $dist_name",
        'distribution_type: kyx',
        'dynamic_config: 0',
        "generated_by: '$PACKER'",
        'license: unknown',
        'kyx:',
        '  clean: ' . ($clean ? 1 : 0),
        "  signature: ''",
        '  verbatim: ' . ($verbatim ? 1 : 0),
        '  version: 1.002';
}

# The main member: refuses a request to run another script (--reuse), narrows @INC to
# the archive hooks and the private directory, then runs the script.
sub runner {
    my ($member, $pods) = @_;
    # Programs that read the library's pod files (splain, diagnostics) find
    # them through the interpreter's library directory in %Config: point it
    # at the carried copies.
    my $pod_dir = $pods ? <<'EOT' : '';
if (my $pod = eval { require KYX::Packer::DataFile; KYX::Packer::DataFile::path('lib/pod') }) {
    require Config;
    my $config = tied %Config::Config;
    if ($config) { $config->{$_} = substr($pod, 0, -4) for qw(privlibexp privlib) }
}
EOT
    return <<"EOT";
# Generated by $PACKER: runs $member from this program's archive.
if (defined \$ENV{KYX_APP_REUSE}) {
    print STDERR "\$0: --reuse runs other scripts, which a program packed by kyxc does not do: it runs only its own.\\n";
    exit 1;
}
${pod_dir}my \$zip = \$KYX::LibCache{\$ENV{KYX_PROGNAME}} || do {
    require Archive::Zip;
    my \$z = Archive::Zip->new;
    \$z->read(__FILE__) == Archive::Zip::AZ_OK() ? \$z : undef;
};
my \$member = \$zip && \$zip->memberNamed('$member')
    or die qq{main.pl: Can't open perl script "$member": No such file or directory (\$zip)\\n};
require File::Spec;
my \$temp = File::Spec->catdir(\$ENV{KYX_TEMP});
my (\$first, \$last) = (\\&KYX::find_kyx, \\&KYX::find_kyx_last);
\@INC = grep {
    ref(\$_) ? (\$_ == \$first || \$_ == \$last) : index(\$_, \$temp) == 0
} \@INC;
KYX::_run_member(\$member, 1);
EOT
}

# Changes the packed copies of five library modules need:
#  - XSLoader always falls back to DynaLoader, which KYX::Heavy intercepts;
#  - lib's directories come after the program's own;
#  - pod2usage and getopts' --help read the script, not the executable;
#  - Tk's data-file lookup asks the program's archive first.
sub patch_module {
    my ($name, $text) = @_;
    if ($name eq 'XSLoader.pm') {
        $text =~ s/goto[ \t]+(retry|\\&XSLoader::bootstrap_inherit)[ \t]+unless[ \t][^\n]*?(\r?)$/goto $1;$2/m;
    } elsif ($name eq 'Pod/Usage.pm') {
        # pod2usage and getopts' --help read the program's documentation
        # from $0 (or are given it, as Mojo's extract_usage does), which in
        # a packed program is the executable: they read the script instead.
        $text =~ s/^(\s*\$opts\{'-input'\} = )\$0\s+unless\s*\(defined \$opts\{'-input'\}\);/
                   $1 . SCRIPT_FILE() . q{ if !defined $opts{'-input'} || $opts{'-input'} eq $0;}/me;
    } elsif ($name eq 'Getopt/Std.pm') {
        $text =~ s/(open my \$script, '<', )\$0/$1 . SCRIPT_FILE()/e;
    } elsif ($name eq 'lib.pm') {
        # Kept on one line, so the file's own lines keep their numbers.
        $text =~ s/^sub import \{/LIB_IMPORT() . ' sub _kyx_import {'/me;
    } elsif ($name eq 'Tk.pm') {
        $text =~ s{^sub[ ]findINC\s*\n\{\n.*?^\}\n}{
            my $old = $&;
            my $new = TK_FIND_INC();
            my $pad = ($old =~ tr/\n//) - ($new =~ tr/\n//);
            $new . ("\n" x ($pad > 0 ? $pad : 0));
        }msex;
    }
    return $text;
}

sub SCRIPT_FILE () {
    return '(eval { require KYX::Packer::DataFile; KYX::Packer::DataFile::script() } // $0)';
}

# A packed program prefers its own modules: "use lib" puts its directories
# after those the program started with (the unpacked archive), so a lib/
# beside the packed file cannot replace what was packed; the hooks at the
# end of @INC (the one that names a module that was not packed) stay last.
sub LIB_IMPORT () {
    return q{my @kyx_own; sub import { @kyx_own = @INC unless @kyx_own; &_kyx_import; my %own = map { ($_ => 1) } @kyx_own; my $tail = 0; $tail++ while $tail < @kyx_own && ref $kyx_own[-1 - $tail]; @INC = (@kyx_own[0 .. $#kyx_own - $tail], (grep { !$own{$_} } @INC), @kyx_own[@kyx_own - $tail .. $#kyx_own]); return }};
}

sub TK_FIND_INC () {
    return <<'EOT';
sub findINC { my $file = join('/', @_); $file =~ s,::,/,g; my $packed = eval { require KYX::Packer::DataFile; KYX::Packer::DataFile::path("lib/$file", defined $_[1] ? $_[1] : ()) }; return $packed if defined $packed; foreach my $dir (@INC) { next if ref $dir; my $path = "$dir/$file"; return $path if -e $path } return undef }
EOT
}

1;
