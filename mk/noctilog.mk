# Noctilog as one file: build/noctilog (the diary window) and
# build/noctilog-db (backups and recovery), packed with our own kyxc.
# Modules the diary loads only while it runs are named with -M: Date::Manip
# picks its zone and language modules at run time, LWP its protocol
# handlers and URI its scheme classes. A module required by its name where
# it is first used (Image::Magick, the export writers) needs no -M: the
# packer's scan finds it, and it waits in the file until then.
NOCTILOG_SOURCES := $(shell find app/lib -name '*.pm') app/script/diary.pl app/script/noctilog-db
NOCTILOG_RUNTIME_MODULES := -M Date::Manip -M LWP -M URI

BUILD_TARGETS += build-noctilog
TEST_TARGETS += test-noctilog

.PHONY: build-noctilog test-noctilog bench-noctilog

build-noctilog: build-packed
	@$(MAKE) --no-print-directory $(BUILD)/noctilog $(BUILD)/noctilog-db

$(BUILD)/noctilog: $(NOCTILOG_SOURCES) $(BUILD)/kyxc $(BUILD)/kyxl
	@echo "packing $@"
	$(BUILD)/kyxc -q -I app/lib $(NOCTILOG_RUNTIME_MODULES) -o $@ app/script/diary.pl

$(BUILD)/noctilog-db: $(NOCTILOG_SOURCES) $(BUILD)/kyxc $(BUILD)/kyxl
	@echo "packing $@"
	$(BUILD)/kyxc -q -I app/lib -o $@ app/script/noctilog-db

test-noctilog: build-noctilog
	prove -r --timer tests/noctilog

bench-noctilog: build-noctilog
	bench/noctilog/run.sh
