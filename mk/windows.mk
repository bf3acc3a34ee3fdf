# The native stages for Windows, cross-built with mingw-w64 into
# $(BUILD)/windows and tested under wine. Not part of `make build` (which
# stays Linux-only and fast); `make test` runs test-windows, which builds
# what it needs.
WINDOWS_BUILD := $(BUILD)/windows
WINDOWS_CMAKE := $(BUILD)/windows-cmake

TEST_TARGETS += test-windows

.PHONY: build-windows test-windows

# The launcher records each carried file's check with the Linux build's
# kyx-digest, which runs on this machine.
$(WINDOWS_CMAKE)/Makefile: native/CMakeLists.txt native/cmake/windows.cmake native/cmake/mingw-w64-x86_64.cmake
	cmake -S native -B $(WINDOWS_CMAKE) -DCMAKE_BUILD_TYPE=Release \
	    -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/native/cmake/mingw-w64-x86_64.cmake \
	    -DKYX_DIGEST_TOOL=$(NATIVE_BUILD)/kyx-digest
	@touch $@

build-windows: setup-test build-native $(WINDOWS_CMAKE)/Makefile
	cmake --build $(NATIVE_BUILD) --target kyx-digest -j2
	cmake --build $(WINDOWS_CMAKE) --target kyx-launcher kyx-test-host kyx-test-driver kyx-unit-tests -j2
	mkdir -p $(WINDOWS_BUILD)
	install -m 0755 $(WINDOWS_CMAKE)/kyx-launcher.exe $(WINDOWS_CMAKE)/kyx-test-host.exe \
	    $(WINDOWS_CMAKE)/kyx-test-lib.dll $(WINDOWS_CMAKE)/kyx-test-driver.exe $(WINDOWS_CMAKE)/kyx-unit-tests.exe \
	    $(WINDOWS_BUILD)/

test-windows: build-windows
	tests/windows/run.sh $(WINDOWS_BUILD) $(NATIVE_BUILD)
