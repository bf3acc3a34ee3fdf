# Archive runtime library (lib/KYX.pm and companions): plain Perl, nothing
# to build; tested under the stock perl on real zip archives.
TEST_TARGETS += test-lib

.PHONY: test-lib bench-lib
test-lib:
	prove -Ilib -r tests/lib

# Not a test: archive loading against a plain directory, with hyperfine.
bench-lib:
	bench/lib/run.sh
