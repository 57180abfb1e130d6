# Two commands for a newcomer: `make run` and `make test` (see README.md).
JOBS ?= $(shell nproc)
BUILD_DEBUG ?= build
BUILD_RELEASE ?= build-release
BUILD_ASAN ?= build-asan
BUILD_TSAN ?= build-tsan
CMAKE_FLAGS ?=
# `make build` / `make test` with SANITIZE=address: everything built with AddressSanitizer
# and UndefinedBehaviorSanitizer into $(BUILD_ASAN), and the whole suite (C++ and front
# end, whose browser tests talk to that build's test host) run under them. CI's first
# step; the ordinary build and run are the default.
SANITIZE ?=
# Test programs (folders of tests/) whose code runs threads of its own: the
# ThreadSanitizer run builds and runs these. A subsystem that starts threads adds its
# program here.
TSAN_PROGRAMS ?= core commands audio parakeet_engine

SANITIZERS := $(abspath scripts/sanitizers)
space := $(subst ,, )
TSAN_LABELS := ^($(subst $(space),|,$(strip $(TSAN_PROGRAMS))))$$
# A finding fails the test that caused it. Suppressions name third-party libraries only.
# The instrumented programs run several times slower: the test helpers' waits for other
# processes stretch by VELMORA_TEST_TIME_SCALE.
ASAN_ENV := VELMORA_TEST_TIME_SCALE=4 ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0 \
  LSAN_OPTIONS=suppressions=$(SANITIZERS)/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$(SANITIZERS)/ubsan.supp
TSAN_ENV := VELMORA_TEST_TIME_SCALE=8 TSAN_OPTIONS=suppressions=$(SANITIZERS)/tsan.supp:print_suppressions=0:second_deadlock_stack=1:exitcode=66

ifeq ($(SANITIZE),address)
TEST_BUILD := $(BUILD_ASAN)
TEST_CMAKE_FLAGS := -DVELMORA_SANITIZE=address
TEST_ENV := $(ASAN_ENV)
TEST_TIMEOUT := 900
else ifeq ($(SANITIZE),)
TEST_BUILD := $(BUILD_DEBUG)
TEST_CMAKE_FLAGS :=
TEST_ENV :=
TEST_TIMEOUT := 600
else
$(error SANITIZE must be empty or address)
endif

.PHONY: setup run build build-release test bench clean frontend-test sanitize tsan stress

setup:
	@scripts/setup.sh

build-release: setup
	@cmake -S . -B $(BUILD_RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_RELEASE) -j$(JOBS)

build: setup
	@cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug $(TEST_CMAKE_FLAGS) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(TEST_BUILD) -j$(JOBS)

run: build-release
	$(BUILD_RELEASE)/src/velmora

test: build
	@$(TEST_ENV) scripts/with-test-services.sh ctest --test-dir $(TEST_BUILD) --output-on-failure -j$(JOBS) --timeout $(TEST_TIMEOUT)
	@if [ -f frontend/package.json ]; then $(TEST_ENV) VELMORA_TESTHOST="$(abspath $(TEST_BUILD))/src/velmora-testhost" scripts/with-test-services.sh sh -c 'cd frontend && npm test --silent'; fi

# The whole C++ suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: setup
	@cmake -S . -B $(BUILD_ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=address -DVELMORA_WERROR=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_ASAN) -j$(JOBS) --target velmora_test_programs
	@$(ASAN_ENV) scripts/with-test-services.sh ctest --test-dir $(BUILD_ASAN) --output-on-failure -j$(JOBS) --timeout 900

# The threaded programs (TSAN_PROGRAMS) built with ThreadSanitizer.
tsan: setup
	@cmake -S . -B $(BUILD_TSAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=thread -DVELMORA_WERROR=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_TSAN) -j$(JOBS) --target $(foreach p,$(TSAN_PROGRAMS),velmora_$(p)_tests)
	@$(TSAN_ENV) scripts/with-test-services.sh ctest --test-dir $(BUILD_TSAN) -L '$(TSAN_LABELS)' --output-on-failure -j$(JOBS) --timeout 900

# The C++ suite repeated STRESS_RUNS times on two CPUs with a busy process beside them
# (scripts/stress.sh), to find the tests whose verdict depends on timing; STRESS_LABEL
# takes one ctest label (audio, core, ...). With SANITIZE=address, the sanitizer build.
STRESS_RUNS ?= 10
STRESS_LABEL ?=
stress: build
	@$(TEST_ENV) scripts/stress.sh --runs $(STRESS_RUNS) $(if $(STRESS_LABEL),--label '$(STRESS_LABEL)') --timeout $(TEST_TIMEOUT) $(TEST_BUILD)

bench: build-release
	@cmake --build $(BUILD_RELEASE) -j$(JOBS) --target benchmarks
	@scripts/run-benchmarks.sh $(BUILD_RELEASE)

clean:
	rm -rf $(BUILD_DEBUG) $(BUILD_RELEASE) $(BUILD_ASAN) $(BUILD_TSAN)
