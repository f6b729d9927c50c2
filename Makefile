# make demo: install what is missing, build, run the demonstration.
# make test: install what is missing, build, run the whole suite.
JOBS ?= $(shell nproc)

.PHONY: all bootstrap configure build demo test package bench asan tsan fuzz clean

all: build

bootstrap:
	scripts/bootstrap

configure: bootstrap
	cmake --preset default

build: configure
	cmake --build --preset default -j $(JOBS)

# The demo needs the library, the tool and the demo host, nothing else.
demo: configure
	cmake --build --preset default -j $(JOBS) --target kxdiag kxdiag_tool kxdiag_demo
	scripts/demo

test: build
	ctest --preset default -j $(JOBS)

# make package: install into a temporary prefix, build examples/consumer
# against it with find_package and with pkg-config, run both.
package: build
	scripts/consumer build

bench: build
	scripts/bench

asan: bootstrap
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

tsan: bootstrap
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS) --target concurrency_tests
	ctest --preset tsan -j $(JOBS)

# make fuzz: every libFuzzer target for FUZZ_SECONDS seconds, two at a time.
FUZZ_SECONDS ?= 30
fuzz:
	scripts/bootstrap fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz

clean:
	rm -rf build build-asan build-tsan build-fuzz
