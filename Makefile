# Entry points for people and CI. Every target first installs what is missing,
# and only what it needs (scripts/install-deps.sh names the packages of each).
BUILD_DIR ?= build
# Optimised without debug information: a quarter less compiling on a fresh
# machine. BUILD_TYPE=RelWithDebInfo (or Debug) when a debugger is wanted.
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)
# The tests mostly wait on pseudo-terminals, child processes and timers
# (on 2 CPUs the suite keeps them busy little more than half the time):
# three at once per job, and the suite takes 41 s instead of 57 s with two.
TEST_JOBS ?= $(shell echo $$((3 * $(JOBS))))

.PHONY: deps configure build run test test-sanitize check-windows bench package clean

# What building, `make run` and the default suite need.
deps:
	@bash scripts/install-deps.sh test

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DNORVIKA_BUILD_TESTS=ON -DNORVIKA_SANITIZE= >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The program alone, not the test suite.
run: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target norvika-command-serie
	./$(BUILD_DIR)/norvika-command-serie

test: build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(TEST_JOBS)

# Whole suite under ThreadSanitizer, then AddressSanitizer + UndefinedBehaviorSanitizer.
test-sanitize:
	@bash scripts/test-sanitize.sh

# Compiles the Win32 serial layer and the standard-library helpers with MinGW-w64,
# then runs the Windows serial tests under Wine (installs Wine on first use).
check-windows:
	@BUILD_DIR=$(BUILD_DIR) bash scripts/check-windows.sh

bench:
	@bash scripts/bench.sh

# Debian source and binary packages made by dpkg-buildpackage from an exported
# copy of the tree, on every core, checked by lintian; all of it lands in
# build-package/. CI checks what they hold and installs them (scripts/ci-package.sh).
package:
	@bash scripts/package.sh

clean:
	rm -rf $(BUILD_DIR) build-*
