# Front door: `make test` configures, builds and runs every test twice: a
# Release build in build/, then an AddressSanitizer + UndefinedBehaviorSanitizer
# build in build-asan/ whose programs and tests stop at the first error with a
# stack trace. `make fuzz` runs every libFuzzer target for a short while
# (clang; not part of `make test`).
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc)
# Seconds per fuzz target for `make fuzz`.
FUZZ_SECONDS ?= 30

# The sanitizer build: -O1 keeps it quick to build and run, -g1 gives file
# and line in the stack traces.
ASAN_CMAKE_FLAGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DLMC_SANITIZE=ON

# Every sanitizer report aborts the process (so a program's own exit code 1
# can never hide one) and is also written to a log file: the tests run the
# programs with their error output discarded, and the logs keep those
# reports. Any log after the run fails the test command.
SANITIZER_LOGS = $(abspath $(ASAN_BUILD))/sanitizer-logs
SANITIZER_ENV = \
	ASAN_OPTIONS=abort_on_error=1:halt_on_error=1:detect_leaks=1:strict_string_checks=1:check_initialization_order=1:log_path=$(SANITIZER_LOGS)/asan \
	UBSAN_OPTIONS=abort_on_error=1:halt_on_error=1:print_stacktrace=1:log_path=$(SANITIZER_LOGS)/ubsan \
	LSAN_OPTIONS=log_path=$(SANITIZER_LOGS)/lsan

.PHONY: test test-release test-asan build build-asan deps clean fuzz bench demo

test:
	$(MAKE) test-release
	$(MAKE) test-asan

deps:
	@./scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

test-release: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) $(ASAN_CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test-asan: build-asan
	@rm -rf $(SANITIZER_LOGS) && mkdir -p $(SANITIZER_LOGS)
	@status=0; \
	$(SANITIZER_ENV) ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) || status=1; \
	for log in $(SANITIZER_LOGS)/*; do \
	    [ -e "$$log" ] || continue; \
	    echo "==== sanitizer report $$log"; cat "$$log"; status=1; \
	done; \
	exit $$status

# The main job: the whole chain on the sample level, into out/.
demo:
	BUILD=$(BUILD) JOBS=$(JOBS) ./scripts/demo.sh

# `make bench` times the tool chain on generated levels of four sizes and
# compares the shadow rays with Embree; see scripts/bench.sh for what it
# prints and writes (bench/results/) and for its settings.
bench:
	./scripts/bench.sh

fuzz: deps
	FUZZ_BUILD=$(FUZZ_BUILD) JOBS=$(JOBS) ./scripts/fuzz.sh $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
