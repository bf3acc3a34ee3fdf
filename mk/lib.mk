# Archive runtime library (lib/KYX.pm and companions): plain Perl, nothing
# to build; tested under the stock perl on real zip archives.
TEST_TARGETS += test-lib
BUILD_TARGETS += lib/KYX/Contract.pm

# The packed-file contract as Perl constants, generated from the table the
# native build also reads; kept in the tree so that lib/ works as it is.
lib/KYX/Contract.pm: native/contract/contract.txt native/contract/gen-contract
	native/contract/gen-contract --perl native/contract/contract.txt $@

.PHONY: test-lib bench-lib
test-lib: lib/KYX/Contract.pm
	prove -Ilib -r tests/lib

# Not a test: archive loading against a plain directory, with hyperfine.
bench-lib:
	bench/lib/run.sh
