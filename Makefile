# The front door: `make run` starts the interpreter among the examples, `make test` runs every
# test, also under AddressSanitizer and UndefinedBehaviorSanitizer, `make bench` the benchmarks.
BUILD ?= build
ASAN_BUILD ?= build-asan
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build build-asan run test test-fast bench clean

all: build

build:
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD)

build-asan:
	@test -f $(ASAN_BUILD)/build.ninja || cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZELK_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD)

run: build
	cd $(BUILD)/examples && ../src/zelk

test-fast: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test: test-fast build-asan
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

bench: build
	cmake --build $(BUILD) --target bench

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
