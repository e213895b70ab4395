# Set-up, build and test of the live acceptance suite. `make` runs the suite against the
# bundled kiv; `make test` runs every test of the project; `make bench` measures a Release build of
# the suite against baselines and fails when a target is missed.
BUILD_DIR ?= build
BENCH_DIR ?= build-bench
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PACKAGES := cmake ninja-build g++ libgtest-dev libgmock-dev nlohmann-json3-dev libtinyxml2-dev

.PHONY: all packages configure build suite test bench

all: suite

packages:
	@scripts/ensure-packages $(PACKAGES)

configure: packages
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

suite: build
	$(BUILD_DIR)/tests/live_suite

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: packages
	@scripts/ensure-packages hyperfine time
	@cmake -S bench -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BENCH_DIR) -j $(JOBS)
	$(BENCH_DIR)/bench_driver $(BENCH_ARGS)
