# The native stages for Windows, cross-built with mingw-w64 into
# $(BUILD)/windows and tested under wine, with the Windows Perl
# (mk/windows-perl.mk) embedded by the interpreter host. Not part of
# `make build` (which stays Linux-only and fast); `make test` runs
# test-windows, which builds what it needs.
WINDOWS_BUILD := $(BUILD)/windows
WINDOWS_CMAKE := $(BUILD)/windows-cmake
WINE := tools/windows/wine.sh
# The Windows name of a path (wine's drive Z: is the root).
win_path = Z:$(subst /,\,$(1))

TEST_TARGETS += test-windows

.PHONY: build-windows test-windows bench-windows

# The launcher records each carried file's check with the Linux build's
# kyx-digest, which runs on this machine.
$(WINDOWS_CMAKE)/Makefile: native/CMakeLists.txt native/cmake/windows.cmake native/cmake/mingw-w64-x86_64.cmake
	cmake -S native -B $(WINDOWS_CMAKE) -DCMAKE_BUILD_TYPE=Release \
	    -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/native/cmake/mingw-w64-x86_64.cmake \
	    -DKYX_DIGEST_TOOL=$(NATIVE_BUILD)/kyx-digest \
	    -DKYX_WINDOWS_PERL=$(WINDOWS_PERL) -DKYX_BOOTSTRAP=$(CURDIR)/bootstrap/kyx.pl
	@touch $@

# kyx-launcher.exe carries the interpreter host and the Windows Perl's DLL;
# kyx-test-launcher.exe carries a test host for the launcher's own tests.
build-windows: setup-test build-native build-packed windows-perl $(WINDOWS_CMAKE)/Makefile
	cmake --build $(NATIVE_BUILD) --target kyx-digest -j2
	cmake --build $(WINDOWS_CMAKE) -j2 --target kyx-launcher kyx-host kyx-test-launcher kyx-test-host \
	    kyx-test-driver kyx-unit-tests
	mkdir -p $(WINDOWS_BUILD)
	install -m 0755 $(WINDOWS_CMAKE)/kyx-launcher.exe $(WINDOWS_CMAKE)/kyx-host.exe \
	    $(WINDOWS_CMAKE)/kyx-test-launcher.exe $(WINDOWS_CMAKE)/kyx-test-host.exe \
	    $(WINDOWS_CMAKE)/kyx-test-lib.dll $(WINDOWS_CMAKE)/kyx-test-driver.exe $(WINDOWS_CMAKE)/kyx-unit-tests.exe \
	    $(WINDOWS_BUILD)/
	@$(MAKE) --no-print-directory $(WINDOWS_BUILD)/kyxl.exe
	@$(MAKE) --no-print-directory $(WINDOWS_BUILD)/noctilog.exe $(WINDOWS_BUILD)/noctilog-db.exe

# The Windows plain loader, written as build/kyxl is: the bootstrap, run by
# the Windows perl under wine, writes the launcher followed by the modules it
# needs as FILE records (-B), in clean mode with a private base directory.
# kyxc --target windows writes packed programs with it. Archive::Zip, which
# the bootstrap reads and writes archives with, is not part of Perl itself:
# the loader carries this machine's copy (pure Perl, the same on Windows),
# taken alone from its library directory.
ARCHIVE_ZIP_PM := $(shell perl -MArchive::Zip -e 'print $$INC{"Archive/Zip.pm"}' 2>/dev/null)
WINDOWS_EXTRA_LIB := $(WINDOWS_BUILD)/extra-lib

$(WINDOWS_BUILD)/kyxl.exe: $(WINDOWS_CMAKE)/kyx-launcher.exe $(BOOTSTRAP_SCRIPT) $(KYXL_MODULES) $(ARCHIVE_ZIP_PM)
	rm -rf $(WINDOWS_BUILD)/tmp $(WINDOWS_EXTRA_LIB) && mkdir -p $(WINDOWS_BUILD)/tmp $(WINDOWS_EXTRA_LIB)/Archive
	cp -R $(ARCHIVE_ZIP_PM) $(ARCHIVE_ZIP_PM:.pm=) $(WINDOWS_EXTRA_LIB)/Archive/
	env -u KYX_ARGV_0 -u KYX_DEBUG -u KYX_VERBATIM -u PERL5LIB KYX_INITIALIZED=1 KYX_TEMP= KYX_CLEAN=1 \
	    KYX_PROGNAME='$(call win_path,$(WINDOWS_CMAKE)/kyx-launcher.exe)' \
	    KYX_TMPDIR='$(call win_path,$(WINDOWS_BUILD)/tmp)' \
	    $(WINE) $(WINDOWS_PERL)/bin/perl.exe '$(call win_path,$(BOOTSTRAP_SCRIPT))' -q -Ilib -I'$(call win_path,$(WINDOWS_EXTRA_LIB))' \
	    -B -O'$(call win_path,$@.new)'
	mv $@.new $@

# Noctilog for Windows: the diary as a graphical program (no console window)
# and noctilog-db as a console one. The Windows Perl has no LWP, so the
# Windows diary fetches no pictures from the web (it says it could not).
WINDOWS_KYXC := $(BUILD)/kyxc -q --target windows --windows-perl $(WINDOWS_PERL) -I app/lib

NOCTILOG_VERSION := 1.0
NOCTILOG_VERSION_INFO := ProductName=Noctilog;ProductVersion=$(NOCTILOG_VERSION);FileVersion=$(NOCTILOG_VERSION);FileDescription=Noctilog dream diary

# The icon, drawn in tools/windows/noctilog-icon.svg, in the sizes Windows shows.
$(WINDOWS_BUILD)/noctilog.ico: tools/windows/noctilog-icon.svg
	@mkdir -p $(@D)
	convert -background none $< -define icon:auto-resize=48,32,16 $@

$(WINDOWS_BUILD)/noctilog.exe: $(NOCTILOG_SOURCES) $(BUILD)/kyxc $(WINDOWS_BUILD)/kyxl.exe $(WINDOWS_BUILD)/noctilog.ico
	@echo "packing $@"
	KYX_WINDOWS_LOADER=$(WINDOWS_BUILD)/kyxl.exe $(WINDOWS_KYXC) --gui -M Date::Manip \
	    --icon $(WINDOWS_BUILD)/noctilog.ico --version-info '$(NOCTILOG_VERSION_INFO)' -o $@ app/script/diary.pl

$(WINDOWS_BUILD)/noctilog-db.exe: $(NOCTILOG_SOURCES) $(BUILD)/kyxc $(WINDOWS_BUILD)/kyxl.exe
	@echo "packing $@"
	KYX_WINDOWS_LOADER=$(WINDOWS_BUILD)/kyxl.exe $(WINDOWS_KYXC) -o $@ app/script/noctilog-db

test-windows: build-windows build-packed build-noctilog
	tests/windows/run.sh $(WINDOWS_BUILD) $(NATIVE_BUILD)

bench-windows: build-windows build-packed
	bench/windows/run.sh $(WINDOWS_BUILD)
