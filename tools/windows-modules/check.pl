# Loads every module the Windows diary needs from the freshly built site
# tree, and makes a round trip through each (no display needed).
use strict;
use warnings;
use Tk ();
use Tk::PNG ();
use Tk::JPEG ();
use Tk::TextUndo ();
use Tk::ROText ();
use Crypt::Mode::CBC ();
use Crypt::PRNG ();
use Cpanel::JSON::XS ();
use Date::Manip::Date ();

# As the diary does: Windows has no zone for Date::Manip without TZ.
$ENV{TZ} //= 'EST';

my $cbc = Crypt::Mode::CBC->new('Blowfish', 0);
my $sealed = $cbc->encrypt('12345678' x 2, 'k' x 56, 'i' x 8);
die "Blowfish-CBC round trip failed\n" unless $cbc->decrypt($sealed, 'k' x 56, 'i' x 8) eq '12345678' x 2;
die "random bytes missing\n" unless length(Crypt::PRNG::random_bytes(16)) == 16;
my $json = Cpanel::JSON::XS->new->canonical;
die "JSON round trip failed\n" unless $json->encode($json->decode('{"b":[1,2],"a":"x"}')) eq '{"a":"x","b":[1,2]}';
my $d = Date::Manip::Date->new;
die "Date::Manip cannot parse\n" if $d->parse('2026-12-14');
die "Date::Manip says " . $d->printf('%Y%m%d') . "\n" unless $d->printf('%Y%m%d') eq '20261214';
print "modules: Tk $Tk::VERSION, CryptX $CryptX::VERSION, Cpanel::JSON::XS $Cpanel::JSON::XS::VERSION, Date::Manip $Date::Manip::Date::VERSION\n";
