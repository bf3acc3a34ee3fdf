# Top-level build. Each component keeps its own rules in mk/*.mk and adds
# its targets to BUILD_TARGETS and TEST_TARGETS; this file only ties them up.
SHELL := /bin/bash
BUILD := $(CURDIR)/build
export BUILD

BUILD_TARGETS :=
TEST_TARGETS :=
INSTALL_TARGETS :=

.PHONY: all setup setup-test build test run clean install
all: build

include $(sort $(wildcard mk/*.mk))

# Installs the missing Debian packages: what building and running need
# (tools/debian-packages.txt), and for the tests what they need besides
# (tools/debian-packages-test.txt), so `make run` pulls in no test tools.
setup:
	@tools/setup.sh tools/debian-packages.txt

setup-test:
	@tools/setup.sh tools/debian-packages.txt tools/debian-packages-test.txt

build: setup
	@$(MAKE) --no-print-directory $(BUILD_TARGETS)

test: setup-test build
	@tools/run-tests.sh $(TEST_TARGETS)

run: build
	@tools/run.sh

install:
	@$(MAKE) --no-print-directory $(INSTALL_TARGETS)

clean:
	rm -rf $(BUILD)
