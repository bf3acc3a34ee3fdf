# Noctilog core: plain Perl modules, tested without a display.
.PHONY: test-app-core bench-app-core
TEST_TARGETS += test-app-core

test-app-core:
	prove -r -I app/lib tests/app-core

bench-app-core:
	bench/app-core/run.sh
