# The two commands of the README, and a few for developers.
#   make run    set everything up and start the desk program on a demo data folder
#   make test   set everything up, build, pass every test
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps build test run bench clean

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -G Ninja >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) --no-tests=error --output-on-failure -j $(JOBS) --timeout 600

run: build
	@scripts/run-demo $(BUILD)

bench: build
	@scripts/bench $(BUILD)

clean:
	rm -rf $(BUILD)
