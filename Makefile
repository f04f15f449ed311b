# make run [SCALE=N]   install what is missing, build in Release, start the demo
# make test            the same set-up, then build and run every test: in
#                      Release (with the window and valgrind tests), with the
#                      sanitizers, and cross-built for big-endian PowerPC
# make bench           build and run the benchmarks, demo-capture's too

BUILD := build
ASAN := build-asan
PPC64 := build-ppc64
JOBS := $(shell nproc 2>/dev/null || echo 2)
SCALE ?=
BENCH_ARGS ?= --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

.PHONY: run test test-asan test-ppc64 bench build clean

# The demo alone needs neither GoogleTest nor Google Benchmark.
build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(if $(WITH_TESTS),-DDEMO_TESTS=ON -DDEMO_BENCH=ON,-DDEMO_TESTS=OFF -DDEMO_BENCH=OFF)
	cmake --build $(BUILD) -j $(JOBS)

run:
	tools/install-deps.sh run
	$(MAKE) build
	$(if $(SCALE),SDL12COMPAT_WINDOW_SCALING=$(SCALE)) $(BUILD)/demo

test:
	tools/install-deps.sh test
	$(MAKE) build WITH_TESTS=1
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) test-asan test-ppc64

# The demo frees nothing by design, and SDL's libraries leave blocks of
# their own at exit: no leak checking.
test-asan:
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDEMO_SANITIZE=ON -DDEMO_BENCH=OFF
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j $(JOBS)

# The SDL-free library and its tests on big-endian 64-bit PowerPC, run
# under qemu-user, and its output compared byte for byte with the host
# build's; checked to be big-endian and built without fused multiply-add.
test-ppc64:
	cmake -S . -B $(PPC64) --toolchain cmake/ppc64-linux.cmake -DCMAKE_BUILD_TYPE=Release \
	    -DDEMO_WITH_SDL=OFF -DDEMO_GTEST_SOURCE=/usr/src/googletest -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
	    -DDEMO_HOST_CORE_DUMP=$(CURDIR)/$(BUILD)/tests/core_dump
	cmake --build $(PPC64) -j $(JOBS)
	file -b $(PPC64)/tests/core_tests | grep -q '^ELF 64-bit MSB .*PowerPC' \
	    || { echo "$(PPC64)/tests/core_tests is not big-endian PowerPC"; exit 1; }
	! grep '"command"' $(PPC64)/compile_commands.json | grep -v -e '-ffp-contract=off' \
	    || { echo "compiled without -ffp-contract=off"; exit 1; }
	cd $(PPC64) && ctest --output-on-failure -j $(JOBS)

bench:
	tools/install-deps.sh test
	$(MAKE) build WITH_TESTS=1
	$(BUILD)/bench/demo_bench $(BENCH_ARGS)
	$(BUILD)/bench/png_encode_bench $(BENCH_ARGS)
	bench/capture_bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN) $(PPC64)
