# Test bootstrap carried by the test launcher's host: the minimal behaviour the
# native tests rely on, whatever the real bootstrap grows into. Prepares the
# run through the host's built-in function, restores the handed-over
# arguments and runs the Perl file named by the first argument.
# It loads no module (not even strict and warnings), so that it costs no
# more start-up time than the interpreter itself.
BEGIN { Internals::KYX::BOOT() if defined &Internals::KYX::BOOT }

# The launcher passes its argument vector in KYX_ARGC / KYX_ARGV_<i>
# (index 0 is its own program name); without a launcher @ARGV is used as is.
if (defined $ENV{KYX_ARGC} && $ENV{KYX_ARGC} =~ /\A[0-9]+\z/) {
    @ARGV = map { $ENV{"KYX_ARGV_$_"} // '' } 1 .. $ENV{KYX_ARGC} - 1;
}

my $file = shift @ARGV;
defined $file && length $file
    or die "usage: $0 PROGRAM.pl [ARGUMENT...]\n";
-f $file && -r _
    or die "$0: cannot read program file $file: " . ($! || 'not a regular file') . "\n";

# $0 as the host set it, for tests that check it.
our $boot_program = $0;
$0 = $file;
my $path = $file =~ m{\A/} ? $file : "./$file";
local $@;
my $done = do $path;
die $@ if $@;
exit 0;
