# Front door: `make test` configures, builds and runs every test twice: a
# Release build in build/, then an AddressSanitizer + UndefinedBehaviorSanitizer
# build in build-asan/ whose programs and tests stop at the first error with a
# stack trace. Last, ThreadSanitizer checks the generator's threaded lighting
# (build-tsan/: Bakelux and its threading tests only). `make fuzz` runs every
# libFuzzer target for a short while (clang; not part of `make test`).
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc)
# Seconds per fuzz target for `make fuzz`.
FUZZ_SECONDS ?= 30

# The sanitizer build: -O1 keeps it quick to build and run, -g1 gives file
# and line in the stack traces. It leaves MPI out: Open MPI's own start-up
# allocations would read as leaks; the Release run covers the ranks.
ASAN_CMAKE_FLAGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DLMC_SANITIZE=ON -DLMC_MPI=OFF

# Every sanitizer report aborts the process (so a program's own exit code 1
# can never hide one). AddressSanitizer and LeakSanitizer reports also go to
# a log file; g++'s UndefinedBehaviorSanitizer ignores log_path next to
# AddressSanitizer, so the tests keep the error output of every program
# they run in the same folder (LMC_PROGRAM_STDERR_DIR; empty files are
# dropped). A sanitizer log, or a program's error output with a sanitizer
# report in it, fails the test command (Lightgrid writes its usage and
# errors there on purpose: its standard output is data).
SANITIZER_LOGS = $(abspath $(ASAN_BUILD))/sanitizer-logs
SANITIZER_ENV = \
	ASAN_OPTIONS=abort_on_error=1:halt_on_error=1:detect_leaks=1:strict_string_checks=1:check_initialization_order=1:log_path=$(SANITIZER_LOGS)/asan \
	UBSAN_OPTIONS=abort_on_error=1:halt_on_error=1:print_stacktrace=1:log_path=$(SANITIZER_LOGS)/ubsan \
	LSAN_OPTIONS=log_path=$(SANITIZER_LOGS)/lsan \
	LMC_PROGRAM_STDERR_DIR=$(SANITIZER_LOGS)

# LeakSanitizer's tracer cannot read the registers of a thread that is just
# being torn down as the process ends (a lighting thread joined a moment
# before): it says so in a log of its own and checks everything else. A log
# with nothing but that notice is shown, and is no finding.
LSAN_TRACER_NOTICE = ^==[0-9]*==Unable to get registers from thread [0-9]*\.$$

# The ThreadSanitizer build: only the threading tests and the programs they
# run. A data race aborts the program that has it (the tests then see it
# fail) and is written to a log; any log fails the target.
TSAN_CMAKE_FLAGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DLMC_THREAD_TESTS_ONLY=ON -DLMC_MPI=OFF \
	-DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
TSAN_TESTS = bakelux_threads_tests
TSAN_LOGS = $(abspath $(TSAN_BUILD))/sanitizer-logs
TSAN_ENV = TSAN_OPTIONS=halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:log_path=$(TSAN_LOGS)/tsan \
	LMC_PROGRAM_STDERR_DIR=$(TSAN_LOGS)

.PHONY: test test-release test-asan test-tsan build build-asan build-tsan deps clean fuzz bench bench-ranks demo

test:
	$(MAKE) test-release
	$(MAKE) test-asan
	$(MAKE) test-tsan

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
	    echo "==== sanitizer report $$log"; cat "$$log"; \
	    case "$$log" in \
	    *program-stderr*) grep -qE "Sanitizer|runtime error" "$$log" && status=1 ;; \
	    *) grep -qv "$(LSAN_TRACER_NOTICE)" "$$log" && status=1 ;; \
	    esac; \
	done; \
	exit $$status

build-tsan: deps
	cmake -S . -B $(TSAN_BUILD) $(TSAN_CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TESTS)

test-tsan: build-tsan
	@rm -rf $(TSAN_LOGS) && mkdir -p $(TSAN_LOGS)
	@status=0; \
	for test in $(TSAN_TESTS); do \
	    $(TSAN_ENV) $(TSAN_BUILD)/tests/$$test || status=1; \
	done; \
	for log in $(TSAN_LOGS)/*; do \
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

# `make bench-ranks`: Bakelux on 1, 2, 4 and 8 MPI ranks, each pass's
# repeated, shared, waiting and exchange seconds per rank, and the model of
# the speed-up at 16 and 64 ranks (scripts/rank-bench.sh; README "Scale,
# measured and modelled"). scripts/rank-speed.sh times 2 ranks against 1.
bench-ranks:
	JOBS=$(JOBS) ./scripts/rank-bench.sh

fuzz: deps
	FUZZ_BUILD=$(FUZZ_BUILD) JOBS=$(JOBS) ./scripts/fuzz.sh $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
