#!/bin/sh
# CI: the whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# then a short run of both fuzz targets; fails on any finding.
set -e
cd "$(dirname "$0")/.."
JOBS=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-sanitize -DMELKON_SANITIZE=ON -DMELKON_BENCH=OFF >/dev/null
cmake --build build-sanitize -j"$JOBS"
ctest --test-dir build-sanitize --output-on-failure -j"$JOBS"
CXX=clang++ cmake -S . -B build-fuzz -DMELKON_FUZZ=ON -DMELKON_TESTS=OFF -DMELKON_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$JOBS" --target fuzz_raw fuzz_structured make_seeds
fuzz/run.sh 60 1
