# Convenience front end over CMake; everything lands in build/.
# Each target first runs .ci/setup, which installs the Debian packages it
# needs (as root) or names them in one apt-get line and stops.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

PREFIX ?= /usr/local
DESTDIR ?=

# The tests are built where GoogleTest is installed; `make test` needs it.
TESTING ?= $(if $(wildcard /usr/include/gtest/gtest.h /usr/local/include/gtest/gtest.h),ON,OFF)

CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all configure build test demo bench install deb clean fuzz

all: build

configure:
	@sh .ci/setup build
	@$(CONFIGURE) -DBUILD_TESTING=$(TESTING) >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test:
	@sh .ci/setup test
	@$(CONFIGURE) -DBUILD_TESTING=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The demo builds quietly, so that its own output is what the sysop reads:
# one line for what it builds and one per program built.
demo:
	@sh .ci/setup demo
	@echo "Configuring the build in $(BUILD) ..."
	@$(CONFIGURE) -DBUILD_TESTING=$(TESTING) >/dev/null
	@echo "Building korvane, tamreld and fexo (compiler output in $(BUILD)/build.log) ..."
	@{ cmake --build $(BUILD) -j $(JOBS) --target korvane tamreld fexo 2>&1; echo $$? > $(BUILD)/build.rc; } | \
	  tee $(BUILD)/build.log | sed -un 's/.*Built target \(korvane\|tamreld\|fexo\)$$/  built $(BUILD)\/bin\/\1/p'
	@[ "$$(cat $(BUILD)/build.rc)" = 0 ] || { cat $(BUILD)/build.log; exit 1; }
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

# The programs (stripped), their manuals and the sample node, under
# $(DESTDIR)$(PREFIX).
install:
	@sh .ci/setup install
	@$(CONFIGURE) -DBUILD_TESTING=$(TESTING) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target korvane tamreld fexo
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

# The Debian package, built the Debian way from a copy of the tree under
# $(BUILD)/deb, since dpkg-buildpackage writes the package and its
# by-products into the parent directory of the tree it builds. debian/rules
# is a makefile of its own: this make's flags stay out of it.
DEB_DIR = $(BUILD)/deb
DEB_VERSION = $(shell dpkg-parsechangelog -l debian/changelog -S Version 2>/dev/null)
# The build directory as tar names it, when it lies inside the tree.
DEB_SKIP = $(patsubst $(CURDIR)/%,./%,$(abspath $(BUILD)))

deb:
	@sh .ci/setup deb
	rm -rf $(DEB_DIR)
	mkdir -p $(DEB_DIR)/korvane-$(DEB_VERSION)
	tar --exclude=./.git --exclude='./build*' --exclude=$(DEB_SKIP) -cf - . | \
	  tar -C $(DEB_DIR)/korvane-$(DEB_VERSION) -xf -
	cd $(DEB_DIR)/korvane-$(DEB_VERSION) && \
	  env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL \
	  DEB_BUILD_OPTIONS="parallel=$(JOBS) $(DEB_BUILD_OPTIONS)" dpkg-buildpackage -us -uc -b
	@echo "Built $(DEB_DIR)/korvane_$(DEB_VERSION)_$$(dpkg-architecture -qDEB_HOST_ARCH).deb"

clean:
	rm -rf $(BUILD)
