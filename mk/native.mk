# Native stages: the C++ launcher and interpreter host (native/), built with
# CMake into $(BUILD)/native. build/kyx-launcher is the bare launcher whose
# host carries bootstrap/kyx.pl; the tests use test-launcher, whose host
# carries tests/native/run-file.pl.
NATIVE_BUILD := $(BUILD)/native
# The bootstrap as the host carries it (the contract's constants in front),
# for the runs of it under a stock perl.
BOOTSTRAP_SCRIPT := $(NATIVE_BUILD)/gen/kyx-launcher/bootstrap.pl

BUILD_TARGETS += build-native
TEST_TARGETS += test-native

.PHONY: build-native test-native bench-native

# The generated Makefile exists only after a successful configure.
$(NATIVE_BUILD)/Makefile: native/CMakeLists.txt
	cmake -S native -B $(NATIVE_BUILD) -DCMAKE_BUILD_TYPE=Release \
	    -DKYX_BOOTSTRAP=$(CURDIR)/bootstrap/kyx.pl \
	    -DKYX_TEST_BOOTSTRAP=$(CURDIR)/tests/native/run-file.pl
	@touch $@

build-native: $(NATIVE_BUILD)/Makefile
	cmake --build $(NATIVE_BUILD) --target kyx-launcher kyx-progpath -j2
	install -m 0755 $(NATIVE_BUILD)/kyx-launcher $(BUILD)/kyx-launcher

test-native: build-native
	cmake --build $(NATIVE_BUILD) -j2
	cd $(NATIVE_BUILD) && ctest --output-on-failure -j2 --timeout 120

bench-native: build-native
	cmake --build $(NATIVE_BUILD) --target test-launcher -j2
	bench/native/run.sh $(NATIVE_BUILD)
