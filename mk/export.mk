# Noctilog export: its tests run with app-core (tests/app-core/export*.t)
# and app-window (tests/app-window/glance.t); the benchmark is here.
.PHONY: bench-export

bench-export:
	bench/export/run.sh
