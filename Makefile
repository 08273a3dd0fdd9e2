# The everyday commands. Each installs the Debian packages it lacks and builds what it needs.

PRESET ?= dev
JOBS ?= $(shell nproc)
BUILD := build/$(PRESET)
VERSION ?= 1.0.0
FUZZ_SECONDS ?= 120
PROGRAMS := corrin ferrow korvend tolvi vozida
PYTHON := /usr/bin/python3

.PHONY: build packages run test unit-test console-test system-test sanitize format-check lint dist test-vm bench fuzz clean

build: packages
	@test -f $(BUILD)/build.ninja || cmake --preset $(PRESET)
	cmake --build $(BUILD) -j $(JOBS) $(if $(TARGETS),--target $(TARGETS))

packages:
	@scripts/install-packages

# APPLIANCE=1 adds `vozida --stub` and makes it an appliance deployment, for trying tolvi.
run: TARGETS = korvend $(if $(APPLIANCE),vozida tolvi)
run: build
	@$(PYTHON) -m devcloud --dir build/run/cloud --tenant-offline -- \
	    scripts/run $(BUILD)/bin $(abspath build/run) $(if $(APPLIANCE),appliance)

test: unit-test console-test system-test

unit-test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

console-test: build
	npm --prefix frontend test
	TOVAK_BIN=$(abspath $(BUILD)/bin) npm --prefix frontend run test:browser

system-test: build
	TOVAK_BIN=$(abspath $(BUILD)/bin) $(PYTHON) -m pytest -n $(JOBS) --dist loadgroup $(PYTEST_ARGS)

# The road from a fresh home to a running, supervised, upgraded and reachable component, which the
# sanitizer builds walk too: the harness fails a test on any report they print.
ROAD := tests/test_setup.py tests/test_supervision.py tests/test_corrin.py tests/test_korvend.py \
	tests/test_appliance_upgrades.py tests/test_tunnel.py tests/test_tolvi_wizard.py

# The floods, the only tests where many newcomers meet at a door at once, and so reach each of its
# waits from several threads. The sanitizer builds run them too, given longer to answer than their
# figures (TOVAK_TEST_SLOWDOWN), since they run several times slower.
FLOODS := tests/test_bounds.py tests/test_bounds_door.py tests/test_tunnel_bounds.py \
	tests/test_ssh_bounds.py

sanitize:
	TOVAK_TEST_SLOWDOWN=10 $(MAKE) unit-test system-test PRESET=asan PYTEST_ARGS="$(ROAD) $(FLOODS)"
	TOVAK_TEST_SLOWDOWN=15 $(MAKE) unit-test system-test PRESET=tsan PYTEST_ARGS="$(ROAD) $(FLOODS)"

format-check: packages
	scripts/format --check

lint: format-check build
	run-clang-tidy-19 -p $(BUILD) -j $(JOBS) -quiet '^$(CURDIR)/(?!build/)'
	npm --prefix frontend run lint

dist:
	$(MAKE) build PRESET=release TARGETS="$(PROGRAMS)"
	packaging/make-dist build/release/bin build/dist $(VERSION)

test-vm: dist
	tests/vm/build-image build/dist build/vm
	$(PYTHON) -m pytest tests/vm -n 3 --dist loadgroup $(PYTEST_ARGS)

bench:
	$(MAKE) build PRESET=release
	bench/run

fuzz:
	$(MAKE) build PRESET=fuzz TARGETS=fuzzers
	fuzz/run $(FUZZ_SECONDS) $(FUZZERS)

clean:
	rm -rf build
