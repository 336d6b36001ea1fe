# Entry points on top of CMake presets: deps, build, run, test, bench, format.
.PHONY: deps build run test ctest page-test fuzz bench format commands-ts clean agents-check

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

# The page: its build, its unit tests (Vitest), then Chromium against the CI build's kivo, rebuilt
# first so that it embeds this build of the page (unless KIVO_EXE names another kivo), with the
# dictation fixtures the browser tests use.
page-test:
	cd ui && npm run check && npm run build && npm test
ifndef KIVO_EXE
	cmake --preset ci
	cmake --build --preset ci --target kivo kivo_voice_fixture -j $(JOBS)
endif
	cd ui && npm run e2e

test: deps
	$(MAKE) ctest
	$(MAKE) page-test
	$(MAKE) fuzz

# Every benchmark, the page's in Chromium too, then one table of each figure beside its floor.
bench: build
	cd ui && npm run build
	bash bench/run.sh

# By hand, never in CI: the real agent programs, installed from npm into a cache folder outside
# the tree, against the CI build's kivo (scripts/agents-check.sh says what it checks).
agents-check: deps
	cmake --preset ci
	cmake --build --preset ci --target kivo -j $(JOBS)
	bash scripts/agents-check.sh

# The page's command module (ui/src/generated/commands.ts), written from the command entries.
commands-ts:
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS) --target commands-ts

# Every C++ file git tracks, formatted in place by .clang-format.
CLANG_FORMAT ?= clang-format-14
format:
	git ls-files -z '*.cpp' '*.hpp' '*.h' '*.cc' | xargs -0 $(CLANG_FORMAT) -i --style=file

clean:
	rm -rf build
