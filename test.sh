#!/bin/sh
# Builds melkon and runs every test, with the tick loop's fast form on and off.
set -e
cd "$(dirname "$0")"
tools/install_packages.sh test
cmake -S . -B build-tests -DMELKON_TESTS=ON >/dev/null
cmake --build build-tests -j"$(nproc 2>/dev/null || echo 2)"
ctest --test-dir build-tests --output-on-failure -j"$(nproc 2>/dev/null || echo 2)"
# Once more with the tick loop's fast form off: every tick through the full
# effect steps must give the same results.
MELKON_FAST_TICKS=0 ctest --test-dir build-tests --output-on-failure -j"$(nproc 2>/dev/null || echo 2)"
# The browser page: its WebAssembly build and its tests in headless Chromium.
web/test.sh
