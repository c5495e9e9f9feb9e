# SPDX-License-Identifier: GPL-3.0-or-later
# The two commands: `make run` builds and starts Tavrel, `make test` builds and runs every test.
BUILD ?= build
SAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps deps-test build build-program run test test-asan test-tsan soak bench faults fuzz package install clean

all: build

# What running needs; the tests' tools (X server, tray hosts, download clients) come with `make test` only.
deps:
	@scripts/install-deps run

deps-test:
	@scripts/install-deps test

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build-program: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target tavrel

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build-program
	$(BUILD)/app/tavrel

test: deps-test build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# A Debian package in $(BUILD): tavrel_<version>_<arch>.deb, installing under /usr.
package: build
	@scripts/install-deps package
	cmake --build $(BUILD) -j $(JOBS) --target package

# The end-to-end tests ROUNDS times beside two CPU-bound loops; each failure with its log.
ROUNDS ?= 5
soak: deps-test build-program
	tests/e2e/soak.sh $(BUILD) $(ROUNDS)

# The same tests under AddressSanitizer and UBSan.
test-asan: deps-test
	cmake -S . -B $(SAN_BUILD) -G Ninja -DTAVREL_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j $(JOBS)

# The core tests and the window tests (each runs the sweep's worker thread) under
# ThreadSanitizer; any report fails its test. Qt's own reports are suppressed:
# tests/tsan.supp says why. die_after_fork=0: the tests that need an ordinary
# user fork a child from a process with threads.
# A deep history, so that the stack of an access a while back is still known on a busy machine
# (a suppression can match only a stack that is known).
TSAN_OPTIONS_ALL = suppressions=$(CURDIR)/tests/tsan.supp die_after_fork=0 second_deadlock_stack=1 history_size=7
test-tsan: deps-test
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DTAVREL_TSAN=ON $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS="$(TSAN_OPTIONS_ALL)" ctest --output-on-failure -j $(JOBS) -L '^(core|gui)$$'

# The benchmark table, run on the file system of the build folder.
bench: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVREL_BUILD_BENCH=ON -DTAVREL_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build-bench -j $(JOBS) --target tavrel_bench
	build-bench/bench/tavrel_bench $(CURDIR)/build-bench

# The fault tests with 1,000 trials each, and their tally.
faults: build
	cd $(BUILD) && TAVREL_FAULT_TRIALS=1000 ctest --output-on-failure --verbose -R 'kill' | grep -E 'trials|tests passed|Failed|FAIL'

# Each fuzz target for FUZZ_SECONDS on the seed corpus in tests/fuzz/corpus.
FUZZ_SECONDS ?= 60
fuzz:
	@scripts/install-deps fuzz
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DTAVREL_BUILD_FUZZ=ON -DTAVREL_BUILD_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS) --target fuzz_targets
	@set -e; for target in $$(ls tests/fuzz/corpus); do \
	  mkdir -p build-fuzz/corpus/$$target; \
	  echo "fuzzing $$target for $(FUZZ_SECONDS) s"; \
	  build-fuzz/tests/fuzz/fuzz_$$target -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=build-fuzz/ build-fuzz/corpus/$$target tests/fuzz/corpus/$$target; \
	done

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(TSAN_BUILD) build-fuzz build-bench
