# The front door: `make run` starts the interpreter among the examples, `make test` runs every
# test, also under AddressSanitizer and UndefinedBehaviorSanitizer, `make bench` the benchmarks,
# `make format` and `make format-check` apply and check .clang-format.
BUILD ?= build
ASAN_BUILD ?= build-asan
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CLANG_FORMAT ?= clang-format

.PHONY: all build build-asan run test test-fast bench format format-check clean
.PHONY: build-fuzz fuzz clean-fuzz
.PHONY: build-win test-win
.PHONY: install

all: build

# $(call configure,DIR,FLAGS): configure DIR with FLAGS unless it was configured with exactly
# those. Other flags start from an empty cache, so that a flag dropped is really dropped; the
# flags used are recorded only once cmake succeeds. They reach the shell through the
# environment, so the comparison survives whatever quotes they hold.
define configure
	@if [ ! -f $(1)/build.ninja ] || [ ! -f $(1)/configure-flags ] || \
	    [ "$$(cat $(1)/configure-flags)" != "$$ZELK_CONFIGURE_FLAGS" ]; then \
	  rm -f $(1)/CMakeCache.txt $(1)/configure-flags; \
	  echo "cmake -S . -B $(1) -G Ninja $$ZELK_CONFIGURE_FLAGS"; \
	  cmake -S . -B $(1) -G Ninja $(2) && printf '%s\n' "$$ZELK_CONFIGURE_FLAGS" > $(1)/configure-flags; \
	fi
endef

# $(call require_tests,DIR): fail with the reason the configuration left when it built no tests,
# once a second look has not found what was missing (it may have been installed since).
define require_tests
	@if [ -f $(1)/tests-not-built.txt ]; then \
	  cmake $(1) >/dev/null || exit 1; [ -f $(1)/tests-not-built.txt ] || cmake --build $(1); \
	fi
	@if [ -f $(1)/tests-not-built.txt ]; then \
	  echo "make test: $$(cat $(1)/tests-not-built.txt)" >&2; exit 1; \
	fi
endef

ASAN_FLAGS = -DCMAKE_BUILD_TYPE=Debug -DZELK_SANITIZE=ON $(CMAKE_FLAGS)

build: export ZELK_CONFIGURE_FLAGS = $(CMAKE_FLAGS)
build:
	$(call configure,$(BUILD),$(CMAKE_FLAGS))
	cmake --build $(BUILD)

build-asan: export ZELK_CONFIGURE_FLAGS = $(ASAN_FLAGS)
build-asan:
	$(call configure,$(ASAN_BUILD),$(ASAN_FLAGS))
	cmake --build $(ASAN_BUILD)

run: build
	cd $(BUILD)/examples && ../src/zelk

test-fast: build
	$(call require_tests,$(BUILD))
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS)

# The Windows build, cross-compiled with mingw-w64 and tested under wine: part of `make test`
# wherever the cross tools are installed.
WIN_BUILD ?= build-win
WIN_FLAGS = -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake $(CMAKE_FLAGS)
WIN_TOOLS := $(shell command -v x86_64-w64-mingw32-g++-posix >/dev/null && \
  command -v wine >/dev/null && command -v wineserver >/dev/null && echo test-win)

build-win: export ZELK_CONFIGURE_FLAGS = $(WIN_FLAGS)
build-win:
	$(call configure,$(WIN_BUILD),$(WIN_FLAGS))
	cmake --build $(WIN_BUILD)

# Under wine on a loaded machine a run now and then ends with nothing written (seen once in a
# hundred-odd runs, never on the native builds): a failing entry gets one more try here.
test-win: build-win
	$(call require_tests,$(WIN_BUILD))
	ctest --test-dir $(WIN_BUILD) --output-on-failure --no-tests=error -j $(JOBS) \
	  --repeat until-pass:2

test: test-fast build-asan $(WIN_TOOLS)
	$(call require_tests,$(ASAN_BUILD))
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure --no-tests=error -j $(JOBS)

bench: build
	cmake --build $(BUILD) --target bench

# `make install` puts zelk, zelk-asm, zelk-dis, zelk-dbg and zelk-run into PREFIX/bin and their
# manual pages into PREFIX/share/man/man1; a DESTDIR goes before PREFIX, for staging a package.
PREFIX ?= /usr/local
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# `make fuzz` builds the libFuzzer targets with Clang under ASan and UBSan in their own directory
# and runs each for FUZZ_SECONDS; FUZZ_OPTIONS go to libFuzzer (e.g. -fork=8 for eight processes).
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_OPTIONS ?=
FUZZ_TARGETS = assembler disassembler machine fetch_paths mapped_cycle parse_integer
FUZZ_CMAKE_FLAGS = -DZELK_SANITIZE=ON -DZELK_FUZZ=ON $(CMAKE_FLAGS)

build-fuzz: export ZELK_CONFIGURE_FLAGS = $(FUZZ_CMAKE_FLAGS)
build-fuzz: export CXX = clang++
build-fuzz:
	$(call configure,$(FUZZ_BUILD),$(FUZZ_CMAKE_FLAGS))
	cmake --build $(FUZZ_BUILD) --target fuzzers

# Every target runs, and any one that fails fails the whole.
fuzz: build-fuzz
	@status=0; for target in $(FUZZ_TARGETS); do \
	  fuzz/run.sh $(FUZZ_BUILD) $$target $(FUZZ_SECONDS) $(FUZZ_OPTIONS) || status=1; \
	done; exit $$status

clean-fuzz:
	rm -rf $(FUZZ_BUILD)

# Every tracked C++ file. Outside a git checkout there is no list: fail rather than pass on none.
# The check changes nothing and reports every difference.
TRACKED_CXX = git rev-parse --is-inside-work-tree >/dev/null && git ls-files -z -- '*.h' '*.cpp'
NEED_CLANG_FORMAT = command -v $(CLANG_FORMAT) >/dev/null || \
  { echo "make $@: $(CLANG_FORMAT) not found (Debian: clang-format)" >&2; exit 1; }

format:
	@$(NEED_CLANG_FORMAT)
	$(TRACKED_CXX) | xargs -0 -r $(CLANG_FORMAT) -i

format-check:
	@$(NEED_CLANG_FORMAT)
	$(TRACKED_CXX) | xargs -0 -r $(CLANG_FORMAT) --dry-run --Werror

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(WIN_BUILD)
