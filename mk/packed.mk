# Packed executables: build/kyxl, the plain loader (the bare launcher, then
# the modules the bootstrap needs as FILE records, then the trailer), written
# by the bootstrap itself under the stock perl; and build/kyxc, the packer.
PACKED_BUILD := $(BUILD)/packed
KYXL_MODULES := $(wildcard lib/*.pm lib/KYX/*.pm lib/KYX/*/*.pm)
KYXC_FILES := tools/kyxc $(wildcard tools/lib/KYX/Packer/*.pm)

BUILD_TARGETS += build-packed
TEST_TARGETS += test-packed

.PHONY: build-packed test-packed bench-packed install-packed

build-packed: build-native
	@$(MAKE) --no-print-directory $(BUILD)/kyxl $(BUILD)/kyxc

# Clean mode and a private TMPDIR: the writer's run leaves nothing behind.
# The loader is rebuilt when the launcher's link output changes, not when
# the install step copies it again, so a build with nothing changed repacks
# nothing.
$(BUILD)/kyxl: $(NATIVE_BUILD)/kyx-launcher $(BOOTSTRAP_SCRIPT) $(KYXL_MODULES)
	mkdir -p $(PACKED_BUILD)/tmp
	env -u KYX_ARGV_0 -u KYX_DEBUG -u KYX_VERBATIM KYX_INITIALIZED=1 KYX_TEMP= KYX_CLEAN=1 \
	    KYX_PROGNAME=$(BUILD)/kyx-launcher TMPDIR=$(PACKED_BUILD)/tmp \
	    perl $(BOOTSTRAP_SCRIPT) -q -Ilib -B -O$@

# kyxc finds its modules from where it is (see its head), so the copy in
# build/ and an installed one need no path written into them.
$(BUILD)/kyxc: $(KYXC_FILES)
	install -m 0755 tools/kyxc $@

# make install [PREFIX=/usr/local] [DESTDIR=]: kyxc and kyxl in bin, the
# packer's modules in lib/kyx, the man page made from kyxc's documentation.
PREFIX ?= /usr/local
INSTALL_TARGETS += install-packed
install-packed: build-packed
	install -d $(DESTDIR)$(PREFIX)/bin $(DESTDIR)$(PREFIX)/lib/kyx/KYX/Packer \
	    $(DESTDIR)$(PREFIX)/lib/kyx/KYX/Filter $(DESTDIR)$(PREFIX)/share/man/man1
	install -m 0755 $(BUILD)/kyxc $(BUILD)/kyxl $(DESTDIR)$(PREFIX)/bin/
	install -m 0644 tools/lib/KYX/Packer/*.pm $(DESTDIR)$(PREFIX)/lib/kyx/KYX/Packer/
	install -m 0644 lib/KYX/Filter/PodStrip.pm $(DESTDIR)$(PREFIX)/lib/kyx/KYX/Filter/
	install -m 0644 lib/KYX/Contract.pm $(DESTDIR)$(PREFIX)/lib/kyx/KYX/
	pod2man --section=1 --center=KYX --name=KYXC tools/kyxc > $(DESTDIR)$(PREFIX)/share/man/man1/kyxc.1

test-packed: build-packed
	prove -r --timer tests/packed

bench-packed: build-packed
	bench/packed/run.sh
	bench/packed/programs.sh
