# Noctilog window: tests of the real Tk window under a private Xvfb.
.PHONY: test-app-window bench-app-window
TEST_TARGETS += test-app-window

test-app-window:
	prove -j2 tests/app-window/

bench-app-window:
	bench/app-window/run.sh
