# Convenience front end over CMake; everything lands in build/.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

PREFIX ?= /usr/local

.PHONY: all configure build test demo bench install clean fuzz

all: build

configure:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The demo builds quietly, so that its own output is what the sysop reads.
demo: configure
	@cmake --build $(BUILD) -j $(JOBS) > $(BUILD)/build.log 2>&1 || { cat $(BUILD)/build.log; exit 1; }
	@sh examples/demo.sh $(BUILD)

bench: build
	sh bench/run.sh $(BUILD)

# libFuzzer targets in their own clang build; each runs FUZZ_SECONDS.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60

fuzz:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_FUZZ=ON >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_all
	sh fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

install: build
	install -d $(DESTDIR)$(PREFIX)/bin
	for p in korvane tamreld fexo; do \
	  if [ -x $(BUILD)/bin/$$p ]; then install -m 755 $(BUILD)/bin/$$p $(DESTDIR)$(PREFIX)/bin/; fi; \
	done

clean:
	rm -rf $(BUILD)
