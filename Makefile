# The two commands a newcomer needs: `make run` and `make test`. Every target installs what is
# missing first (scripts/deps.sh), so both work on a fresh Debian 12 machine.

BUILD ?= build
JOBS ?= 2
BUILD_TYPE ?= RelWithDebInfo
# CI builds treat warnings as errors.
WERROR ?= $(if $(CI),ON,OFF)
CMAKE_FLAGS ?=
# Seconds each fuzz target runs in `make fuzz`.
FUZZ_SECONDS ?= 60

.PHONY: all deps configure build test test-native test-fast bench soak run package tsan asan fuzz format clean

all: build

deps:
	@scripts/deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DVELMORA_WERROR=$(WERROR) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j$(JOBS)

# Every layer: native, page units, page in Chromium, real application under Xvfb; all run by ctest,
# whose closing line is the verdict.
test: build
	cd $(BUILD) && ctest --output-on-failure -j1

# Native tests only (quick loop while working on the C++ side).
test-native: build
	cd $(BUILD) && ctest --output-on-failure -L native

bench: build
	scripts/bench.sh $(BUILD)

# The application streaming at 60 frames/s with a log line a second for SOAK_MINUTES; fails on
# memory growth or a stalled spectrum. Not part of `make test`.
SOAK_MINUTES ?= 60
soak: build
	SOAK_MINUTES=$(SOAK_MINUTES) bench/streaming/soak.sh $(BUILD)

# The virtual device and the application, its USB port offered in the connect dialog. ARGS go to
# the application (e.g. ARGS=--verbose).
ARGS ?=
run: build
	scripts/run.sh $(BUILD) $(ARGS)

# Debian packages of the application (velmora) and the virtual device (velmora-sim), in
# $(BUILD)/packages/; install with `sudo apt install ./$(BUILD)/packages/velmora_*.deb`.
package: build
	cd $(BUILD) && cpack

# The threaded native tests once more under ThreadSanitizer, in a build directory of their own.
tsan: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=thread -DVELMORA_WERROR=$(WERROR)
	cmake --build build-tsan -j$(JOBS) --target velmora_native_tests
	cd build-tsan && ctest --output-on-failure -L native

# The native tests once more under AddressSanitizer and UndefinedBehaviorSanitizer (any report
# fails), building only what those tests run. Line tables only, and no vptr check (see
# CMakeLists.txt): a sixth less compile time.
asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DVELMORA_SANITIZE=address,undefined -DVELMORA_WERROR=$(WERROR)
	cmake --build build-asan -j$(JOBS) --target velmora_native_tests
	cd build-asan && ctest --output-on-failure -L native

# The fuzz targets (fuzz/) built with clang and libFuzzer, each run for FUZZ_SECONDS; a crash, leak,
# undefined behaviour or broken check fails. New corpus entries stay in build-fuzz/fuzz-runs/.
fuzz: deps
	cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DVELMORA_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=$(WERROR)
	cmake --build build-fuzz -j$(JOBS)
	cd build-fuzz && ctest --output-on-failure
	scripts/fuzz.sh build-fuzz $(FUZZ_SECONDS)

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD) build-tsan build-asan build-fuzz
