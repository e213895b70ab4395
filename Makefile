# Set-up, build and test of the live acceptance suite. `make` runs the suite against the
# bundled kiv; `make test` runs every test of the project.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PACKAGES := cmake ninja-build g++ libgtest-dev libgmock-dev nlohmann-json3-dev

.PHONY: all packages configure build suite test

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
