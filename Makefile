# make run [SCALE=N]   install what is missing, build in Release, start the demo
# make test            the same set-up, then build and run every test
# make bench           build and run the benchmarks

BUILD := build
JOBS := $(shell nproc 2>/dev/null || echo 2)
SCALE ?=
BENCH_ARGS ?= --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

.PHONY: run test bench build clean

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

run:
	tools/install-deps.sh run
	$(MAKE) build
	$(if $(SCALE),SDL12COMPAT_WINDOW_SCALING=$(SCALE)) $(BUILD)/demo

test:
	tools/install-deps.sh test
	$(MAKE) build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench:
	tools/install-deps.sh test
	$(MAKE) build
	$(BUILD)/bench/demo_bench $(BENCH_ARGS)

clean:
	rm -rf $(BUILD)
