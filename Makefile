# Set-up, build and test of the live acceptance suite. `make` runs the suite against the
# bundled kiv; `make test` runs every test of the project; `make bench` measures a Release build of
# the suite against baselines and fails when a target is missed; `make windows` cross-builds for
# Windows and runs the suite and the Windows tests under Wine.
BUILD_DIR ?= build
BENCH_DIR ?= build-bench
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PACKAGES := cmake ninja-build g++ libgtest-dev libgmock-dev nlohmann-json3-dev libtinyxml2-dev
WINDOWS_BUILD_DIR ?= build-windows
# GoogleTest is built from the sources that the googletest package installs.
WINDOWS_PACKAGES := cmake ninja-build g++-mingw-w64-x86-64-posix wine googletest nlohmann-json3-dev
WINE := WINEDEBUG=-all wine

.PHONY: all packages configure build suite test bench windows consumer

all: suite

packages:
	@scripts/ensure-packages $(PACKAGES)

configure: packages
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The suite's first verdict needs only the suite and the bundled kiv, not the self-tests.
suite: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target live_suite kiv
	$(BUILD_DIR)/tests/live_suite

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: packages
	@scripts/ensure-packages hyperfine time git
	@cmake -S bench -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BENCH_DIR) -j $(JOBS)
	$(BENCH_DIR)/bench_driver $(BENCH_ARGS)

windows:
	@scripts/ensure-packages $(WINDOWS_PACKAGES)
	@cmake -S . -B $(WINDOWS_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
		-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DBUILD_TESTING=ON >/dev/null
	@cmake --build $(WINDOWS_BUILD_DIR) -j $(JOBS) --target live_suite platform_tests \
		windows_platform_tests fault_table_test fake_kiv live_suite_broken_golden live_suite_crlf_golden
	$(WINE) $(WINDOWS_BUILD_DIR)/tests/live_suite.exe
	$(WINE) $(WINDOWS_BUILD_DIR)/selftest/unit/platform_tests.exe
	$(WINE) $(WINDOWS_BUILD_DIR)/selftest/windows/windows_platform_tests.exe
# One Wine process for the whole table: CTest would start Wine again for every row.
	$(WINE) $(WINDOWS_BUILD_DIR)/selftest/faults/fault_table_test.exe

# The example consumer built through add_subdirectory, FetchContent and an installed package, and
# cross-built for Windows, each checked against its kiv and a broken one.
consumer:
	@scripts/ensure-packages $(PACKAGES) $(WINDOWS_PACKAGES) git
	scripts/check-consumer
