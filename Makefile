# Two entry points: `make run` and `make test`. Everything else is a step they
# share. Each step is incremental, so a second run with nothing changed is quick.
SHELL := /bin/bash
BUILD := build
STAMP := $(BUILD)/.stamp
JOBS ?= $(shell nproc)

INTERFACE_SOURCES := $(shell find interface -type f 2>/dev/null) vite.config.ts tsconfig.json
ICON_SVG := interface/icons/app-icon.svg

.PHONY: run test deps interface cpp test-cpp test-unit test-e2e typecheck bench package clean

run: deps interface cpp
	@bash tools/run.sh

test: deps interface cpp
	@bash tools/test.sh

deps: $(STAMP)/apt node_modules/.stamp

$(STAMP)/apt: tools/apt-packages.txt tools/install-deps.sh
	@bash tools/install-deps.sh
	@mkdir -p $(STAMP) && touch $@

node_modules/.stamp: package-lock.json $(STAMP)/apt
	npm ci --no-audit --no-fund
	@touch $@

interface: dist/index.html

dist/index.html: node_modules/.stamp $(INTERFACE_SOURCES) $(shell find tools -name 'make-*' 2>/dev/null)
	python3 tools/make-icons.py $(ICON_SVG) $(BUILD)/public
	@if [ -f tools/make-font.py ]; then python3 tools/make-font.py $(BUILD)/public; fi
	npx vite build --logLevel warn
	@touch $@

$(BUILD)/build.ninja: CMakeLists.txt $(STAMP)/apt
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

cpp: $(BUILD)/build.ninja dist/index.html
	cmake --build $(BUILD) -j $(JOBS)

bench: deps interface cpp
	@bash tools/bench.sh

# The Debian packages quillet and quillet-server, into build/packages.
package: deps interface cpp
	cpack --config $(BUILD)/CPackConfig.cmake -B $(BUILD)/packages

clean:
	rm -rf $(BUILD) dist
