# A 64-bit Windows Perl built here from Debian's perl source with the
# mingw-w64 cross compiler, into $(BUILD)/windows/perl; the Windows host and
# packed programs build on it. Cached by the digest of its inputs: with
# nothing changed, `make windows-perl` does nothing.
WINDOWS_PERL := $(BUILD)/windows/perl

TEST_TARGETS += test-windows-perl

.PHONY: windows-perl test-windows-perl

windows-perl: setup-test
	@tools/windows-perl/build.sh $(WINDOWS_PERL)

test-windows-perl: windows-perl
	@tests/windows-perl/run.sh $(WINDOWS_PERL)
