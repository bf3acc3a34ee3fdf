# Top-level build. Each component keeps its own rules in mk/*.mk and adds
# its targets to BUILD_TARGETS and TEST_TARGETS; this file only ties them up.
SHELL := /bin/bash
BUILD := $(CURDIR)/build
export BUILD

BUILD_TARGETS :=
TEST_TARGETS :=

.PHONY: all setup build test run clean
all: build

include $(sort $(wildcard mk/*.mk))

# Installs the Debian packages listed in tools/debian-packages.txt that are missing.
setup:
	@tools/setup.sh

build: setup
	@$(MAKE) --no-print-directory $(BUILD_TARGETS)

test: build
	@tools/run-tests.sh $(TEST_TARGETS)

run: build
	@tools/run.sh

clean:
	rm -rf $(BUILD)
