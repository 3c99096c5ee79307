# make test: install dependencies, check the sources' format (first, as it
#            fails fast), configure, build and run the tests, plainly
#            and under AddressSanitizer + UndefinedBehaviorSanitizer, and the
#            threaded suites under ThreadSanitizer; build the kit as the README
#            installs it (Release, no tests) to keep that build warning-free.
#            Where clang++ is installed, also build the kit and every fuzz
#            target with clang (libFuzzer, ASan + UBSan) and run each target
#            for a few seconds, so a clang-only fault or a target that stops
#            at once fails the run.
# make fuzz: build every fuzz target with clang and run each for FUZZ_SECONDS
#            (default 180), FUZZ_JOBS at a time (default JOBS); prints a table.
# make demo: install dependencies, build the demos (the libraries they use, the
#            emulator and the example programs, in make test's tree but no
#            tests), and drive the emulator through the kit.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
RELEASE_BUILD ?= build-release
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 180
FUZZ_JOBS ?= $(JOBS)
# How long make test runs each fuzz target.
FUZZ_BRIEF_SECONDS ?= 5
# The suites whose code runs on several threads (ctest labels them by executable).
TSAN_SUITES ?= common_platform_tests kvlport_tests kvlport_internal_tests kvlport_device_tests kvlport_usb_tests tarn_win_core_tests tarn_win_road_tests \
	tarn_win_deviceinfo_tests tarn_win_controllers_tests tarn_win_lifecycle_tests tarn_win_config_tests \
	tarn_win_labelprinter_test tarn_win_labelprinter_exports_test tarn_win_labelprinter_firmware_test \
	lookup_tests lookup_export_tests mac_platform_tests mac_comm_tests mac_controllers_tests mac_flood_tests mac_commands_threads_tests \
	mac_bluetooth_tests mac_ble_tests mac_vds_tests mac_usb_tests
space := $(subst ,, )
CTEST_FLAGS ?= --output-on-failure --timeout 300
# The threaded suites spend most of their time waiting on devices and clocks
# (about 2.5 cores busy at one case per core): they run two cases per core.
# Cases that claim several cores claim twice as many slots there.
TSAN_SLOTS_PER_CORE ?= 2
TSAN_TEST_JOBS ?= $(shell echo $$(( $(JOBS) * $(TSAN_SLOTS_PER_CORE) )))
# Every tree of the test run is configured with tests on and warnings as errors,
# whatever an earlier configure of the same folder chose.
TEST_CONFIG := -DBUILD_TESTING=ON -DTARN_WERROR=ON
# The test trees keep line tables only (-g1): sanitizer reports and backtraces
# still name file and line, and the trees build in far less time. The
# sanitized trees build with -Og: unoptimized sanitized code is larger, slower
# to compile and to start (its check data are relocated at every start).
G1_RELWITHDEBINFO := -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
G1_DEBUG := -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1" -DCMAKE_C_FLAGS_DEBUG="-Og -g1"
# The fuzz tree: clang, the kit instrumented for libFuzzer and sanitized (C
# sources too), assertions on, -O1 as libFuzzer advises.
FUZZ_FLAGS := -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
FUZZ_CONFIG := -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" \
	-DCMAKE_CXX_FLAGS="$(FUZZ_FLAGS)" -DCMAKE_C_FLAGS="$(FUZZ_FLAGS)" -DTARN_FUZZ=ON -DTARN_BENCH=OFF
HAVE_CLANG = command -v clang++ >/dev/null

# The sanitizer runtime's record of dynamic TLS blocks (taken by intercepting
# __tls_get_addr) misreads this glibc's thread vectors now and then: the leak
# check at exit then faults on a bogus block in processes that load libraries
# with thread-local data, depending on the address layout. Leak checking
# stays on; only blocks of loaded libraries' thread-local data go unscanned.
ASAN_RUN_OPTIONS ?= detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0

.PHONY: test demo fuzz deps check-format configure build build-asan build-tsan build-release build-fuzz

deps:
	scripts/install-deps

check-format: deps
	scripts/check-format

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(G1_RELWITHDEBINFO) $(TEST_CONFIG) -DTARN_BENCH=ON

build: configure
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug $(G1_DEBUG) -DTARN_SANITIZE=ON -DTARN_BENCH=OFF $(TEST_CONFIG)
	cmake --build $(ASAN_BUILD) -j $(JOBS)

build-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug $(G1_DEBUG) -DTARN_TSAN=ON -DTARN_BENCH=OFF $(TEST_CONFIG) \
	  -DTARN_TEST_SLOTS_PER_CORE=$(TSAN_SLOTS_PER_CORE)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_SUITES)

# The README's install build (-O3), with warnings as errors: no tests to run.
build-release: deps
	cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTARN_BENCH=OFF -DTARN_WERROR=ON
	cmake --build $(RELEASE_BUILD) -j $(JOBS) --target tarn_kit

# The kit's libraries and every fuzz target, built by clang; nothing without clang++.
build-fuzz: deps
	@if ! $(HAVE_CLANG); then echo "clang++ not found: no clang build, no fuzz runs"; exit 0; fi; \
	set -x; \
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja $(FUZZ_CONFIG) $(TEST_CONFIG) && \
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target tarn_kit tarn_fuzzers

fuzz: build-fuzz
	@$(HAVE_CLANG) || { echo "make fuzz needs clang++ (scripts/install-deps installs it)"; exit 1; }
	ASAN_OPTIONS=$(ASAN_RUN_OPTIONS) UBSAN_OPTIONS=print_stacktrace=1 scripts/fuzz --seconds $(FUZZ_SECONDS) --jobs $(FUZZ_JOBS) $(FUZZ_BUILD)

# The format check finishes before any build starts, with or without -j.
test: check-format
	$(MAKE) build build-asan build-tsan build-release build-fuzz
	cd $(BUILD) && ctest $(CTEST_FLAGS) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=$(ASAN_RUN_OPTIONS) UBSAN_OPTIONS=print_stacktrace=1 ctest $(CTEST_FLAGS) -j $(JOBS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest $(CTEST_FLAGS) -j $(TSAN_TEST_JOBS) -L '^($(subst $(space),|,$(strip $(TSAN_SUITES))))$$'
	if $(HAVE_CLANG); then \
	  ASAN_OPTIONS=$(ASAN_RUN_OPTIONS) UBSAN_OPTIONS=print_stacktrace=1 scripts/fuzz --seconds $(FUZZ_BRIEF_SECONDS) --jobs $(JOBS) $(FUZZ_BUILD); fi

demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target tarn_demos
	scripts/demo $(BUILD)
