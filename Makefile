# SPDX-License-Identifier: MIT
# make run [SCALE=N]   install what is missing, build in Release, start the demo
# make test            the same set-up, then build and run every test: in
#                      Release (with the window and valgrind tests), with the
#                      sanitizers, cross-built for big-endian PowerPC, and
#                      the web page, and demo-capture's videos and GIF, in
#                      Chromium, Firefox ESR and WebKitGTK
# make bench           build and run the benchmarks, demo-capture's too
# make package         build the Debian package build/demo_<version>_<arch>.deb
# make web             build the web page into build-web/ (Emscripten);
#                      WEB_BASE_URL=https://... names where it will be served
# make serve-web       the same, then serve it on http://127.0.0.1:8000/
# make bench-web       a frame in WebAssembly (Node.js) beside the native one,
#                      the page's own frame and its compressed size

# Each configuration has its own directory, so that no target finds another
# one's build switched to other options, stale or missing.
BUILD := build
TEST_BUILD := build-test
ASAN := build-asan
PPC64 := build-ppc64
JOBS := $(shell nproc 2>/dev/null || echo 2)
SCALE ?=
BENCH_ARGS ?= --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

.PHONY: run test test-build test-asan test-ppc64 host-core-dump bench build clean package
.PHONY: web web-build serve-web test-web bench-web test-video-play test-gif-play

# Release with the tests and the benchmarks, for test-build and the targets
# that need one of its programs. The test builds make every warning an
# error (DEMO_WERROR), so CI fails on one; make build and make run do not.
CONFIGURE_TEST_BUILD = cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Release -DDEMO_TESTS=ON -DDEMO_BENCH=ON -DDEMO_WERROR=ON

WEB := build-web
WEB_TREE := build-emscripten
EMSCRIPTEN_TOOLCHAIN := /usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake
WEB_NODE_MODULES := web/node_modules/.package-lock.json

# The demo alone needs neither GoogleTest nor Google Benchmark.
build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DDEMO_TESTS=OFF -DDEMO_BENCH=OFF
	cmake --build $(BUILD) -j $(JOBS)

# Release with the tests and the benchmarks.
test-build:
	$(CONFIGURE_TEST_BUILD)
	cmake --build $(TEST_BUILD) -j $(JOBS)

run:
	tools/install-deps.sh run
	$(MAKE) build
	$(if $(SCALE),SDL12COMPAT_WINDOW_SCALING=$(SCALE)) $(BUILD)/demo

test:
	tools/install-deps.sh test
	$(MAKE) test-build
	cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) test-web test-video-play test-gif-play test-asan test-ppc64

# The demo frees nothing by design, and SDL's libraries leave blocks of
# their own at exit: no leak checking.
test-asan:
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDEMO_SANITIZE=ON -DDEMO_BENCH=OFF -DDEMO_WERROR=ON
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j $(JOBS)

# The SDL-free library and its tests on big-endian 64-bit PowerPC, run
# under qemu-user, and its output compared byte for byte with the host
# build's; checked to be big-endian and built without fused multiply-add.
# It builds the host's core_dump itself, so it never compares with a stale one.
host-core-dump:
	$(CONFIGURE_TEST_BUILD)
	cmake --build $(TEST_BUILD) -j $(JOBS) --target core_dump

test-ppc64: host-core-dump
	cmake -S . -B $(PPC64) --toolchain cmake/ppc64-linux.cmake -DCMAKE_BUILD_TYPE=Release \
	    -DDEMO_WITH_SDL=OFF -DDEMO_WERROR=ON -DDEMO_GTEST_SOURCE=/usr/src/googletest -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
	    -DDEMO_HOST_CORE_DUMP=$(CURDIR)/$(TEST_BUILD)/tests/core_dump
	cmake --build $(PPC64) -j $(JOBS)
	file -b $(PPC64)/tests/core_tests | grep -q '^ELF 64-bit MSB .*PowerPC' \
	    || { echo "$(PPC64)/tests/core_tests is not big-endian PowerPC"; exit 1; }
	! grep '"command"' $(PPC64)/compile_commands.json | grep -v -e '-ffp-contract=off' \
	    || { echo "compiled without -ffp-contract=off"; exit 1; }
	cd $(PPC64) && ctest --output-on-failure -j $(JOBS)

bench:
	tools/install-deps.sh test
	$(MAKE) test-build
	$(TEST_BUILD)/bench/demo_bench $(BENCH_ARGS)
	$(TEST_BUILD)/bench/png_encode_bench $(BENCH_ARGS)
	bench/capture_bench.sh $(TEST_BUILD)
	bench/video_bench.sh $(TEST_BUILD)

# Depends is computed from the binaries' libraries (dpkg-shlibdeps).
package:
	tools/install-deps.sh package
	$(MAKE) build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(ASAN) $(PPC64) $(WEB) $(WEB_TREE)

# The page: index.html, demo.js and demo.wasm in $(WEB), with the icon
# (icon.png) and the link preview (preview.png, the frame at 3 s) that the
# native build makes for the package, the web app's manifest and icons (the
# native build's too, as is the placeholder that index.html carries), and
# last the service worker (sw.js), stamped with a hash of them all;
# nothing else. WEB_BASE_URL, the
# address that will serve the folder (make web WEB_BASE_URL=https://...),
# makes the link preview's image address absolute, as some preview
# services need it.
WEB_BASE_URL :=
web:
	tools/install-deps.sh web
	$(MAKE) web-build

web-build: $(WEB_NODE_MODULES)
	rm -rf $(WEB)
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DDEMO_TESTS=OFF -DDEMO_BENCH=OFF
	cmake --build $(BUILD) -j $(JOBS) --target demo_install_files demo_web_images
	cmake -S . -B $(WEB_TREE) --toolchain $(EMSCRIPTEN_TOOLCHAIN) -DCMAKE_BUILD_TYPE=Release \
	    -DDEMO_WITH_SDL=OFF -DDEMO_TESTS=OFF -DDEMO_BENCH=OFF -DDEMO_WITH_CAPTURE=OFF \
	    -DDEMO_WEB_OUTPUT=$(CURDIR)/$(WEB) -DDEMO_WEB_BASE_URL='$(WEB_BASE_URL)' \
	    -DDEMO_WEB_PLACEHOLDER_FILE=$(CURDIR)/$(BUILD)/web/page-images/placeholder.txt
	cmake --build $(WEB_TREE) -j $(JOBS)
	cp $(BUILD)/packaging/icons/32x32/apps/demo.png $(WEB)/icon.png
	cp $(BUILD)/packaging/icon-frame/frame-000000.png $(WEB)/preview.png
	cp $(BUILD)/web/page-images/icon-*.png $(WEB)/
	cmake -DDIR=$(CURDIR)/$(WEB) -DSW=web/sw.js -P web/stamp_service_worker.cmake

serve-web: web
	@echo "The demo is at http://127.0.0.1:8000/ (Ctrl-C stops the server)"
	cd $(WEB) && python3 -m http.server 8000 --bind 127.0.0.1

# esbuild (which bundles demo.js), playwright-core, puppeteer-core and
# selenium-webdriver as web/package-lock.json pins them; the browsers are
# Debian's.
$(WEB_NODE_MODULES): web/package.json web/package-lock.json
	cd web && npm ci --no-audit --no-fund

# The page's layout and #t= in Node.js, then the page in headless Chromium,
# then one table of cases in Chromium, Firefox ESR and WebKitGTK side by
# side, against the native library's output, then the music as those
# engines play it, the page as an app that Chromium can install, and last
# WebKitGTK's own X server.
test-web: web-build $(WEB_NODE_MODULES)
	$(CONFIGURE_TEST_BUILD)
	cmake --build $(TEST_BUILD) -j $(JOBS) --target web_expected
	node --test web/tests/layout.test.mjs
	DEMO_WEB_DIR=$(CURDIR)/$(WEB) DEMO_WEB_EXPECTED=$(CURDIR)/$(TEST_BUILD)/web/web_expected \
	    node --test --test-concurrency=1 web/tests/page-*.test.mjs
	DEMO_WEB_DIR=$(CURDIR)/$(WEB) DEMO_WEB_EXPECTED=$(CURDIR)/$(TEST_BUILD)/web/web_expected \
	    node web/tests/engines.test.mjs
	DEMO_WEB_DIR=$(CURDIR)/$(WEB) DEMO_WEB_EXPECTED=$(CURDIR)/$(TEST_BUILD)/web/web_expected \
	    node web/tests/sound.test.mjs
	DEMO_WEB_DIR=$(CURDIR)/$(WEB) node web/tests/install.test.mjs
	node web/tests/webkit_xvfb.test.mjs

# demo-capture's .mp4 and .webm played in the same Chromium, Firefox ESR and WebKitGTK.
test-video-play: $(WEB_NODE_MODULES)
	$(CONFIGURE_TEST_BUILD)
	cmake --build $(TEST_BUILD) -j $(JOBS) --target demo-capture
	DEMO_CAPTURE=$(CURDIR)/$(TEST_BUILD)/tools/capture/demo-capture node tools/capture/tests/video_play.test.mjs

# demo-capture's GIF played there too: which frame shows when, at several --fps.
test-gif-play: $(WEB_NODE_MODULES)
	$(CONFIGURE_TEST_BUILD)
	cmake --build $(TEST_BUILD) -j $(JOBS) --target demo-capture
	DEMO_CAPTURE=$(CURDIR)/$(TEST_BUILD)/tools/capture/demo-capture node tools/capture/tests/gif_play.test.mjs

bench-web:
	tools/install-deps.sh test
	$(MAKE) test-build web-build
	web/bench-web.sh $(TEST_BUILD)/web/frame_timing $(WEB_TREE)/web/frame_timing_node.js $(WEB)
