#!/usr/bin/perl
# Noctilog: a private dream diary in a Tk window.
use strict;
use warnings;

# From the checkout the modules are in ../lib beside this script; a packed
# program loads them from its archive, which stays first in @INC.
BEGIN {
    my $lib = eval { require FindBin; FindBin->again; "$FindBin::RealBin/../lib" };
    push @INC, $lib if $lib && -f "$lib/Noctilog/UI/App.pm";
}

BEGIN {
    # Dates are computed in local time; Windows needs a zone to be set.
    $ENV{TZ} = 'EST' if $^O =~ /Win/ && !exists $ENV{TZ};
}

if (grep { $_ eq '--help' || $_ eq '-h' } @ARGV) {
    require Noctilog::Options;
    my $options = Noctilog::Options::options_file();
    print <<"HELP";
Usage: diary.pl

Noctilog, a dream diary. Opens the diary window and offers the diary
saved or opened last (its passphrase is asked; Cancel leaves the window
empty). Create a database with File > New Database (or just start typing)
or open one with File > Open Database. Settings are kept in $options.
HELP
    exit 0;
}

use Tk;
use Noctilog::UI::App;

my $app = Noctilog::UI::App->new;
# Once the window shows, the diary of last time is offered.
$app->mw->update;
$app->offer_last_diary;
MainLoop;
