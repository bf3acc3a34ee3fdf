# The start path of packed programs as users meet it: damaged files, full
# and restricted temporary filesystems, hostile directories, signals, and
# running as a main program; and the start benchmarks. Several tests need
# root (private mounts, a second user) and skip with a reason otherwise.
.PHONY: test-startpath bench-start
TEST_TARGETS += test-startpath

test-startpath: build-noctilog
	prove -r --timer tests/startpath

bench-start: build-noctilog
	bench/start/run.sh
