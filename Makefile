# Entry points: `make demo` and `make test` do all set-up on a fresh Debian 12 machine
# (as root), then build both builds. See README.md.
.PHONY: all setup host win32 win64 win-deps build test demo bench bench-sizes fuzz install clean

HOST_DIR := build/host
WIN32_DIR := build/win32
WIN64_DIR := build/win64
BENCH_DIR := build/bench
# make-sfx.exe: its own builds (the posix-threads compilers), written beside each stub.
DEPS_DIR := build/deps
BUILDER_CMAKE = -DSFX_WIN_BUILDER=ON -DDEPS_SOURCE_DIR=$(CURDIR)/$(DEPS_DIR)/src -DCMAKE_BUILD_TYPE=Release
JOBS ?= 2
PREFIX ?= /usr/local
# Where the builder looks for its stubs beside PREFIX/bin (tools/make_sfx/stub_location.cpp).
STUB_DIR = $(PREFIX)/share/vellox-sfx
# Recursive makes (cmake --build) would announce every directory they enter.
MAKEFLAGS += --no-print-directory
FUZZ_SECONDS ?= 600

all: build

setup:
	bash tools/setup.sh

host: setup
	cmake -S . -B $(HOST_DIR) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=Debug -DWIN32_BUILD_DIR=$(CURDIR)/$(WIN32_DIR) \
	  -DWIN64_BUILD_DIR=$(CURDIR)/$(WIN64_DIR) >/dev/null
	cmake --build $(HOST_DIR) -j$(JOBS)

win32: host win-deps
	cmake -S . -B $(WIN32_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
	  -DGEN_DIR=$(CURDIR)/$(HOST_DIR)/gen -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
	cmake --build $(WIN32_DIR) -j$(JOBS)
	cmake -S . -B $(WIN32_DIR)-builder -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686-posix.cmake \
	  $(BUILDER_CMAKE) -DBUILDER_OUTPUT_DIR=$(CURDIR)/$(WIN32_DIR) >/dev/null
	cmake --build $(WIN32_DIR)-builder -j$(JOBS) --target make-sfx

win64: host win-deps
	cmake -S . -B $(WIN64_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake \
	  -DGEN_DIR=$(CURDIR)/$(HOST_DIR)/gen -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
	cmake --build $(WIN64_DIR) -j$(JOBS)
	cmake -S . -B $(WIN64_DIR)-builder -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64-posix.cmake \
	  $(BUILDER_CMAKE) -DBUILDER_OUTPUT_DIR=$(CURDIR)/$(WIN64_DIR) >/dev/null
	cmake --build $(WIN64_DIR)-builder -j$(JOBS) --target make-sfx

# libdeflate and xz-utils sources for make-sfx.exe, fetched once (tools/win_deps.sh).
win-deps: setup
	bash tools/win_deps.sh $(DEPS_DIR)

build: host win32 win64

test: build
	ctest --test-dir $(HOST_DIR) --output-on-failure -j$(JOBS) --timeout 900

demo: build
	python3 tools/demo.py

bench: build
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DSFX_SANITIZE=OFF -DSFX_FUZZ=OFF \
	  -DSFX_BENCH=ON >/dev/null
	cmake --build $(BENCH_DIR) -j$(JOBS)
	python3 bench/run_all.py

# The archive sizes alone (bench/sizes.py; BENCH_SIZES_MB, BENCH_SIZES_TREES).
bench-sizes: build
	python3 bench/sizes.py

fuzz: build
	@for target in $(HOST_DIR)/fuzz-*; do \
	  name=$${target##*/fuzz-}; echo "== $$name ($(FUZZ_SECONDS) s)"; \
	  bash tests/run_fuzz.sh $$target fuzz/corpus/$$name $(FUZZ_SECONDS) || exit 1; \
	done

# Installs what `make build` built: the builder, both stubs where it finds them, and the
# Windows builders beside the stubs (make-sfx.exe 64-bit, make-sfx32.exe 32-bit).
install:
	@for f in $(HOST_DIR)/make-sfx $(WIN32_DIR)/sfx-stub.exe $(WIN64_DIR)/sfx-stub64.exe; do \
	  [ -f $$f ] || { echo "install: $$f is missing; run make build first" >&2; exit 1; }; \
	done
	install -D -m 755 $(HOST_DIR)/make-sfx $(DESTDIR)$(PREFIX)/bin/make-sfx
	install -D -m 644 $(WIN32_DIR)/sfx-stub.exe $(DESTDIR)$(STUB_DIR)/sfx-stub.exe
	install -D -m 644 $(WIN64_DIR)/sfx-stub64.exe $(DESTDIR)$(STUB_DIR)/sfx-stub64.exe
	@# make-sfx.exe beside the stubs, where it finds them: copy that folder to Windows.
	@for f in $(WIN64_DIR)/make-sfx.exe $(WIN32_DIR)/make-sfx.exe; do \
	  [ -f $$f ] || { echo "install: $$f is missing; run make build first" >&2; exit 1; }; \
	done
	install -D -m 755 $(WIN64_DIR)/make-sfx.exe $(DESTDIR)$(STUB_DIR)/make-sfx.exe
	install -D -m 755 $(WIN32_DIR)/make-sfx.exe $(DESTDIR)$(STUB_DIR)/make-sfx32.exe

clean:
	rm -rf build
