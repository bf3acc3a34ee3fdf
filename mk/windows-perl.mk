# A 64-bit Windows Perl built here from Debian's perl source with the
# mingw-w64 cross compiler, into $(BUILD)/windows/perl, with the modules the
# Windows diary needs (Tk, CryptX, Cpanel::JSON::XS, Date::Manip) in its
# site tree; the Windows host and packed programs build on it. Both are
# cached outside the clone by the digest of their inputs
# (tools/windows-perl/common.sh): with nothing changed, `make windows-perl`
# only links them into place.
WINDOWS_PERL := $(BUILD)/windows/perl

TEST_TARGETS += test-windows-perl

.PHONY: windows-perl test-windows-perl

windows-perl: setup-test
	@tools/windows-perl/build.sh $(WINDOWS_PERL)
	@tools/windows-modules/build.sh $(WINDOWS_PERL)

test-windows-perl: windows-perl
	@tests/windows-perl/run.sh $(WINDOWS_PERL)
