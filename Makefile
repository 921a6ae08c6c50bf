# Two commands on a fresh Debian machine: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
ARGS ?=

.PHONY: run test build setup configure bench install clean

run: build
	$(BUILD)/bin/quillo $(ARGS)

test: build
	scripts/test.sh

build: configure
	cmake --build $(BUILD) -j $(JOBS)

configure: setup
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

setup:
	@scripts/setup.sh

bench: build
	@for b in $(BUILD)/bench/*; do echo "== $$b"; $$b; done

install: build
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX),)

clean:
	rm -rf $(BUILD)
