# Entry points: `make demo` and `make test` do all set-up on a fresh Debian 12 machine
# (as root), then build both builds. See README.md.
.PHONY: all setup host win32 win64 build test demo bench fuzz clean

HOST_DIR := build/host
WIN32_DIR := build/win32
WIN64_DIR := build/win64
BENCH_DIR := build/bench
JOBS ?= 2
FUZZ_SECONDS ?= 600

all: build

setup:
	bash tools/setup.sh

host: setup
	cmake -S . -B $(HOST_DIR) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=Debug -DWIN32_BUILD_DIR=$(CURDIR)/$(WIN32_DIR) \
	  -DWIN64_BUILD_DIR=$(CURDIR)/$(WIN64_DIR) >/dev/null
	cmake --build $(HOST_DIR) -j$(JOBS)

win32: host
	cmake -S . -B $(WIN32_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
	  -DGEN_DIR=$(CURDIR)/$(HOST_DIR)/gen -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
	cmake --build $(WIN32_DIR) -j$(JOBS)

win64: host
	cmake -S . -B $(WIN64_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake \
	  -DGEN_DIR=$(CURDIR)/$(HOST_DIR)/gen -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
	cmake --build $(WIN64_DIR) -j$(JOBS)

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

fuzz: build
	@for target in $(HOST_DIR)/fuzz-*; do \
	  name=$${target##*/fuzz-}; echo "== $$name ($(FUZZ_SECONDS) s)"; \
	  bash tests/run_fuzz.sh $$target fuzz/corpus/$$name $(FUZZ_SECONDS) || exit 1; \
	done

clean:
	rm -rf build
