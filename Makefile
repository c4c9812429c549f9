# Front door to the CMake build.
#   make demo   install what is needed, build the release engine, run it on the bundled example
#   make check  install what is needed, build everything with the sanitizers, run every test
#   make bench  build the release benchmarks and run them
JOBS ?= $(shell nproc)
CHECK_DIR ?= build/check
RELEASE_DIR ?= build/release
FUZZ_DIR ?= build/fuzz

.PHONY: deps demo check bench fuzz clean

deps:
	bash scripts/install-deps

demo: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DVELTO_TESTS=OFF -DVELTO_BENCH=ON
	cmake --build $(RELEASE_DIR) -j$(JOBS) --target velto
	bash scripts/demo $(RELEASE_DIR)

check: deps
	cmake -S . -B $(CHECK_DIR) -DCMAKE_BUILD_TYPE=Debug -DVELTO_SANITIZE=ON
	cmake --build $(CHECK_DIR) -j$(JOBS)
	bash scripts/fuzz-smoke $(FUZZ_DIR)
	bash scripts/run-tests $(CHECK_DIR)

bench: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DVELTO_TESTS=OFF -DVELTO_BENCH=ON
	cmake --build $(RELEASE_DIR) -j$(JOBS)
	bash scripts/run-bench $(RELEASE_DIR)

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=Debug -DVELTO_TESTS=OFF -DVELTO_FUZZ=ON
	cmake --build $(FUZZ_DIR) -j$(JOBS) --target fuzz_all

clean:
	rm -rf build
