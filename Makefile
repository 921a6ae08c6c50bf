# Two commands on a fresh Debian machine: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
ARGS ?=

.PHONY: run test build setup configure bench install bundle clean

run: build
	$(BUILD)/bin/quillo $(ARGS)

test: build
	scripts/test.sh

build: configure
	cmake --build $(BUILD) -j $(JOBS)

configure: setup
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLO_WARNINGS_AS_ERRORS=ON

setup:
	@scripts/setup.sh

bench: build
	@for b in $(BUILD)/bench/*; do echo "== $$b"; $$b; done

# A self-contained folder "Quillo" packed as build/Quillo-<version>-linux-<arch>.tar.gz: unpack it anywhere.
bundle: build
	cmake --build $(BUILD) -j $(JOBS) --target bundle

install: build
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX),)

clean:
	rm -rf $(BUILD)
