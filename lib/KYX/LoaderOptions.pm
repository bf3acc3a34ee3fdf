package KYX::LoaderOptions;
# The options of the plain loader, and of a packed program after
# "--kyx-options". Loaded only when there are options to read.
#
#   read_options(\@args)
#       takes the options from the front of @args and returns what they ask
#       for: kyx_args (for KYX->import), out, bundle, quiet, log (an open
#       handle), cache_name, and dist (the KYX::Dist command that ends the
#       run, @args then being its operands). -I and -M take effect at once,
#       in the order given, so a later -M finds modules there too.
use strict;
use warnings;

our $VERSION = '1.000';

my %dist_command = (p => 'blib_to_kyx', i => 'install_kyx', u => 'uninstall_kyx',
                    s => 'sign_kyx', v => 'verify_kyx');

sub read_options {
    my ($args) = @_;
    my %opt = (kyx_args => []);
    if (@$args && $args->[0] eq '--reuse') {
        shift @$args;
        $ENV{KYX_APP_REUSE} = shift @$args;
        return \%opt;
    }
    my $inc_dirs = 0;
    while (@$args && $args->[0] =~ /\A-([AIMOBLbqpiusTv])(.*)\z/s) {
        my ($letter, $value) = ($1, $2);
        shift @$args;
        if    ($letter eq 'A') { unshift @{ $opt{kyx_args} }, $value }
        elsif ($letter eq 'I') { splice @INC, $inc_dirs++, 0, $value }
        elsif ($letter eq 'M') { eval "package main; use $value; 1" }
        elsif ($letter eq 'O') { $opt{out} = $value }
        elsif ($letter eq 'B') { $opt{bundle} = 'all' }
        elsif ($letter eq 'b') { $opt{bundle} = 'site' }
        elsif ($letter eq 'q') { $opt{quiet} = 1 }
        elsif ($letter eq 'L') {
            open $opt{log}, '>>', $value or die "kyx.pl: Cannot open log '$value': $!\n";
        }
        elsif ($letter eq 'T') { $opt{cache_name} = $value }
        else {
            $opt{dist} = $dist_command{$letter};
            last;
        }
    }
    return \%opt;
}

1;
