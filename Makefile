# The front door. Every target that needs the toolchain runs `setup` first;
# setup is idempotent and cheap once everything is installed.

PREFIX ?= /usr/local
JOBS ?= $(shell nproc)

.PHONY: all setup host windows build test demo bench soak install clean

all: build

setup:
	sh scripts/setup.sh build

# The host tree comes first: the Windows tree packs its test launchers with
# the host's vastel-pack.
host: setup
	cmake --preset host >/dev/null
	cmake --build --preset host -j $(JOBS)

windows: host
	cmake --preset windows >/dev/null
	cmake --build --preset windows -j $(JOBS)

build: windows

test: build
	ctest --preset host -j $(JOBS)
	ctest --preset windows -j $(JOBS)

demo: build
	sh scripts/demo.sh

bench: build
	sh bench/run.sh

# Long fault and load runs, kept out of `make test`.
soak: build
	sh scripts/soak.sh

install: build
	cmake --install build/host --prefix "$(PREFIX)"
	cmake --install build/windows --prefix "$(PREFIX)"

clean:
	rm -rf build/host build/windows
