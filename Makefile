# Entry points on top of CMake presets: deps, build, run, test, bench.
.PHONY: deps build run test ctest fuzz bench clean

JOBS ?= $(shell nproc)

deps:
	bash scripts/deps.sh

build: deps
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)

run: build
	./build/dev/apps/desktop/kivo

ctest:
	cmake --preset ci
	cmake --build --preset ci -j $(JOBS)
	ctest --preset ci

fuzz:
	bash scripts/fuzz.sh

test: deps
	$(MAKE) ctest
	$(MAKE) fuzz

bench: build
	bash bench/run.sh

clean:
	rm -rf build
