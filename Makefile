# Two commands for a newcomer: `make run` and `make test` (see README.md).
JOBS ?= $(shell nproc)
BUILD_DEBUG ?= build
BUILD_RELEASE ?= build-release
CMAKE_FLAGS ?=

.PHONY: setup run build build-release test bench clean frontend-test

setup:
	@scripts/setup.sh

build-release: setup
	@cmake -S . -B $(BUILD_RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_RELEASE) -j$(JOBS)

build: setup
	@cmake -S . -B $(BUILD_DEBUG) -G Ninja -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_DEBUG) -j$(JOBS)

run: build-release
	$(BUILD_RELEASE)/src/velmora

test: build
	@scripts/with-test-services.sh ctest --test-dir $(BUILD_DEBUG) --output-on-failure -j$(JOBS) --timeout 600
	@if [ -f frontend/package.json ]; then VELMORA_TESTHOST="$(abspath $(BUILD_DEBUG))/src/velmora-testhost" scripts/with-test-services.sh sh -c 'cd frontend && npm test --silent'; fi

bench: build-release
	@cmake --build $(BUILD_RELEASE) -j$(JOBS) --target benchmarks
	@scripts/run-benchmarks.sh $(BUILD_RELEASE)

clean:
	rm -rf $(BUILD_DEBUG) $(BUILD_RELEASE)
