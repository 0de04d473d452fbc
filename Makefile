# The two commands a newcomer needs: `make run` and `make test`. Every target installs what is
# missing first (scripts/deps.sh), so both work on a fresh Debian 12 machine.

BUILD ?= build
JOBS ?= 2
BUILD_TYPE ?= RelWithDebInfo
# CI builds treat warnings as errors.
WERROR ?= $(if $(CI),ON,OFF)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test test-native test-fast bench run tsan format clean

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

run: build
	scripts/run.sh $(BUILD)

# The threaded native tests once more under ThreadSanitizer, in a build directory of their own.
tsan: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=thread -DVELMORA_WERROR=$(WERROR)
	cmake --build build-tsan -j$(JOBS)
	cd build-tsan && ctest --output-on-failure -L native

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD) build-tsan
