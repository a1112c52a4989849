# The front door: `make run` starts the interpreter among the examples, `make test` runs every
# test, also under AddressSanitizer and UndefinedBehaviorSanitizer and, where the cross tools are,
# in the Windows build; `make test-fast` the plain build's alone. `make bench` the benchmarks,
# `make format` and `make format-check` apply and check .clang-format. The build folders are those
# of CMakePresets.json: build, build-asan, build-win, build-fuzz, build-release.
BUILD ?= build
ASAN_BUILD ?= build-asan
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CLANG_FORMAT ?= clang-format

.PHONY: all build build-asan run test test-fast test-asan bench format format-check clean
.PHONY: build-fuzz fuzz clean-fuzz
.PHONY: build-win test-win
.PHONY: build-release install
.PHONY: web serve test-web
.PHONY: vscode

all: build

# $(call configure,DIR,FLAGS): configure DIR with FLAGS unless make configured it with exactly
# those. A cache that is there already is kept, whoever made it (make, a preset, cmake by hand):
# FLAGS go on top of it, and of the -D entries that make passed the last time only those it no
# longer passes are unset (-U), so that a flag dropped is really dropped and every other entry
# stays. The flags are recorded only once cmake succeeds; they reach the shell through the
# environment, so the comparison survives whatever quotes they hold.
define configure
	@set -f; record=$(1)/configure-flags; \
	if [ ! -f $(1)/CMakeCache.txt ]; then \
	  rm -f $$record; \
	  echo "cmake -S . -B $(1) -G Ninja $$ZELK_CONFIGURE_FLAGS"; \
	  cmake -S . -B $(1) -G Ninja $(2) && printf '%s\n' "$$ZELK_CONFIGURE_FLAGS" > $$record; \
	elif [ ! -f $(1)/build.ninja ] || [ ! -f $$record ] || \
	     [ "$$(cat $$record)" != "$$ZELK_CONFIGURE_FLAGS" ]; then \
	  names() { for flag in $$1; do \
	    case $$flag in -D*) flag=$${flag#-D}; echo "$${flag%%[:=]*}";; esac; done; }; \
	  unset=; \
	  if [ -f $$record ]; then \
	    for name in $$(names "$$(cat $$record)"); do \
	      names "$$ZELK_CONFIGURE_FLAGS" | grep -qxF -- "$$name" || unset="$$unset -U$$name"; \
	    done; \
	  fi; \
	  echo cmake $(1) $$ZELK_CONFIGURE_FLAGS$$unset; \
	  cmake $(1) $(2) $$unset && printf '%s\n' "$$ZELK_CONFIGURE_FLAGS" > $$record; \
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

# Only what it runs: the interpreter and the assembled examples, none of the tests.
run: export ZELK_CONFIGURE_FLAGS = $(CMAKE_FLAGS)
run:
	$(call configure,$(BUILD),$(CMAKE_FLAGS))
	cmake --build $(BUILD) --target zelk examples
	cd $(BUILD)/examples && ../src/zelk

# The inner loop leaves the packaging tests (a release tree, npm ci and vsce: seconds each) to
# make test, which runs this suite with them.
FAST_EXCLUDE ?= -LE packaging
test-fast: build
	$(call require_tests,$(BUILD))
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS) $(FAST_EXCLUDE)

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

test-win: build-win
	$(call require_tests,$(WIN_BUILD))
	ctest --test-dir $(WIN_BUILD) --output-on-failure --no-tests=error -j $(JOBS)

# The playground: the machine and the assembler compiled to WebAssembly with Debian's emscripten,
# and the page around them, into build-web/site/. Its cache is the package's own, prebuilt and
# frozen: EM_CACHE stays unset. The page's scripts are bundled from npm packages (web/).
WEB_BUILD ?= build-web
EMSCRIPTEN_TOOLCHAIN ?= /usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake
WEB_FLAGS = -DCMAKE_TOOLCHAIN_FILE=$(EMSCRIPTEN_TOOLCHAIN) -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CROSSCOMPILING_EMULATOR=$(shell command -v node) $(CMAKE_FLAGS)
WEB_TOOLS := $(shell command -v emcmake >/dev/null && command -v node >/dev/null && \
  command -v npm >/dev/null && echo test-web)
PORT ?= 8000

web: export ZELK_CONFIGURE_FLAGS = $(WEB_FLAGS)
web: export NODE_PATH = /usr/share/nodejs
web:
	$(call configure,$(WEB_BUILD),$(WEB_FLAGS))
	cmake --build $(WEB_BUILD)

serve: web
	@echo "serving $(WEB_BUILD)/site on http://127.0.0.1:$(PORT)/"
	cd $(WEB_BUILD)/site && python3 -m http.server --bind 127.0.0.1 $(PORT)

# The web build's suites under node, and the page in a headless browser beside the native zelk.
test-web: export NODE_PATH = /usr/share/nodejs
test-web: web build
	$(call require_tests,$(WEB_BUILD))
	ZELK_NATIVE=$(CURDIR)/$(BUILD)/src/zelk ZELK_ASM_NATIVE=$(CURDIR)/$(BUILD)/tools/zelk-asm ctest --test-dir $(WEB_BUILD) --output-on-failure \
	  --no-tests=error -j $(JOBS)

test-asan: build-asan
	$(call require_tests,$(ASAN_BUILD))
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure --no-tests=error -j $(JOBS)

# Each suite runs whatever became of the one before, the quick ones first; the end says how each
# went, which were skipped and why, and fails if any one failed.
TEST_SUITES = test-fast test-asan $(WIN_TOOLS) $(WEB_TOOLS)
SKIPPED_SUITES = $(if $(WIN_TOOLS),,"test-win skipped: x86_64-w64-mingw32-g++-posix, wine or \
  wineserver not installed (Debian: mingw-w64 wine wine64)") \
  $(if $(WEB_TOOLS),,"test-web skipped: emcmake, node or npm not installed (Debian: emscripten \
  nodejs npm)")
test:
	@failed=; \
	for suite in $(TEST_SUITES); do \
	  $(MAKE) --no-print-directory $$suite FAST_EXCLUDE= || failed="$$failed $$suite"; \
	done; \
	for suite in $(TEST_SUITES); do \
	  case " $$failed " in *" $$suite "*) result=FAILED;; *) result=passed;; esac; \
	  echo "make test: $$suite $$result"; \
	done; \
	for skipped in $(SKIPPED_SUITES); do echo "make test: $$skipped"; done; \
	[ -z "$$failed" ]

# Where the cross tools are, the Windows build's figures under wine follow the native ones.
bench: build $(if $(WIN_TOOLS),build-win)
	cmake --build $(BUILD) --target bench
	$(if $(WIN_TOOLS),python3 bench/windows_bench.py --zelk $(BUILD)/src/zelk \
	  --wine-run $(CURDIR)/cmake/wine-run --prefix $(CURDIR)/$(WIN_BUILD)/wineprefix \
	  --programs $(WIN_BUILD)/src)
	@if [ -n "$(WEB_TOOLS)" ]; then \
	  $(MAKE) --no-print-directory web >/dev/null && \
	  node bench/web_bench.mjs $(CURDIR)/$(WEB_BUILD)/site $(CURDIR)/$(WEB_BUILD)/npm \
	    $(CURDIR)/$(BUILD)/src/zelk; \
	else echo "web: emscripten, node or npm not installed, left out"; fi

# `make install` puts zelk, zelk-asm, zelk-dis, zelk-dbg, zelk-run, zelk-test, zelk-lsp and
# zelk-similar into PREFIX/bin, stripped, from an optimised build of its own without the tests, and
# zelk-test-static (the grader a Gradescope bundle carries) into PREFIX/libexec/zelk; their manual
# pages into PREFIX/share/man/man1, the documents and the examples into PREFIX/share/doc/zelk, the
# editors' syntax files into PREFIX/share/zelk/editors. A DESTDIR goes before PREFIX, for staging a
# package.
PREFIX ?= /usr/local
RELEASE_BUILD ?= build-release
RELEASE_FLAGS = -DCMAKE_BUILD_TYPE=Release -DZELK_TESTS=OFF $(CMAKE_FLAGS)

build-release: export ZELK_CONFIGURE_FLAGS = $(RELEASE_FLAGS)
build-release:
	$(call configure,$(RELEASE_BUILD),$(RELEASE_FLAGS))
	cmake --build $(RELEASE_BUILD)

install: build-release
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE_BUILD) --prefix "$(PREFIX)" --strip

# `make vscode` packages editors/vscode as VSCODE_DIR/zelk-zasm.vsix: the extension's files and
# the TextMate grammar of editors/textmate (its one copy) in a folder of the build, its pinned
# packages from package-lock.json, with no install scripts (nothing fetches its own binaries).
VSCODE_DIR ?= $(BUILD)/vscode
vscode:
	rm -rf $(VSCODE_DIR)/stage && mkdir -p $(VSCODE_DIR)/stage/syntaxes
	cp editors/vscode/package.json editors/vscode/package-lock.json editors/vscode/extension.js \
	  editors/vscode/.vscodeignore \
	  editors/vscode/language-configuration.json editors/vscode/README.md LICENSE $(VSCODE_DIR)/stage/
	cp editors/textmate/zasm.tmLanguage.json $(VSCODE_DIR)/stage/syntaxes/
	cd $(VSCODE_DIR)/stage && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error && \
	  npx --no-install vsce package --allow-missing-repository --out ../zelk-zasm.vsix

# `make fuzz` builds the libFuzzer targets with Clang under ASan and UBSan in their own directory
# and runs them all at once, each for FUZZ_SECONDS; FUZZ_OPTIONS go to libFuzzer (e.g. -fork=8
# for eight processes each). Every build with tests replays their corpora in ctest (fuzz.*).
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_OPTIONS ?=
FUZZ_TARGETS = assembler disassembler machine fetch_paths mapped_cycle parse_integer lsp_server \
  debugger_expression dap_session suite
FUZZ_CMAKE_FLAGS = -DZELK_SANITIZE=ON -DZELK_FUZZ=ON $(CMAKE_FLAGS)

build-fuzz: export ZELK_CONFIGURE_FLAGS = $(FUZZ_CMAKE_FLAGS)
build-fuzz: export CXX = clang++
build-fuzz:
	$(call configure,$(FUZZ_BUILD),$(FUZZ_CMAKE_FLAGS))
	cmake --build $(FUZZ_BUILD) --target fuzzers

# The targets run side by side, each into a file of its own that is shown once it ends, in the
# order of FUZZ_TARGETS; any one that fails fails the whole.
fuzz: build-fuzz
	@status=0; pids=; \
	for target in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/fuzz-work/$$target; \
	  fuzz/run.sh $(FUZZ_BUILD) $$target $(FUZZ_SECONDS) $(FUZZ_OPTIONS) \
	    >$(FUZZ_BUILD)/fuzz-work/$$target/run.txt 2>&1 & pids="$$pids $$!"; \
	done; \
	for target in $(FUZZ_TARGETS); do \
	  set -- $$pids; pid=$$1; shift; pids="$$*"; \
	  wait $$pid || status=1; cat $(FUZZ_BUILD)/fuzz-work/$$target/run.txt; \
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
	rm -rf $(BUILD) $(ASAN_BUILD) $(WIN_BUILD) $(RELEASE_BUILD)
