package KYX::Packer::Known;
use strict;
use warnings;

# Modules that pick parts of themselves while they run, by names built from
# data (a URL's scheme, an encoding's name, a widget class), so no scan of
# their text can find them. When the first file of a row is packed, the row's
# modules (each alone), trees (the module and everything below it), data
# files and names quoted in a file of the library come too.

our @LOADERS = (
    # LWP picks a protocol handler by the URL's scheme, URI a class per
    # scheme; the agent parses HTML heads and reads its config lazily.
    ['LWP/Protocol.pm',
        modules => [map { "LWP::Protocol::$_" } qw(http https file ftp data mailto nogo loopback)]],
    ['LWP/UserAgent.pm', modules => [qw(LWP::Protocol HTTP::Config HTML::HeadParser)]],
    ['URI.pm',
        modules => [map { "URI::$_" } qw(http https file file::Unix ftp data mailto _foreign
                                          _server _generic _query _login _userpass)]],
    # Encode maps an encoding's name to the module that has it through the
    # table in Encode::Config.
    ['Encode.pm', quoted_in => ['Encode/Config.pm', qr/\AEncode::/]],
    # The harness names its parser, formatter, aggregator, scheduler and
    # source handlers by class, and prove its harness.
    ['TAP/Harness.pm', trees => ['TAP']],
    ['App/Prove.pm', trees => ['App::Prove', 'TAP']],
    ['Pod/Perldoc.pm', trees => ['Pod::Perldoc']],
    # Tk loads widget classes by the names a program uses, and looks up its
    # bitmaps and pictures beside its modules. (Tk::MMutil only serves
    # builds of Tk extensions.)
    ['Tk.pm', trees => ['Tk!Tk::MMutil'], data_in => ['Tk', qr/\.(?:xbm|xpm|gif|png|ppm|bmp)\z/i]],
    # Date::Manip picks its time zone and language modules, Crypt::CBC its
    # cipher, by name.
    ['Date/Manip.pm', trees => ['Date::Manip']],
    ['Crypt/CBC.pm', trees => ['Crypt::CBC']],
    # "use diagnostics" reads the warnings' explanations (splain, its copy
    # as a program, is found by the scan of its text).
    ['diagnostics.pm', files => ['pod/perldiag.pod']],
);

# The rows that packing FILE (a library-relative name) brings in.
sub rows_for {
    my ($file) = @_;
    return map { +{ @{$_}[1 .. $#$_] } } grep { $_->[0] eq $file } @LOADERS;
}

1;
