#!/bin/sh
# CI: the whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# then a minute of each fuzz target; fails on any finding.
#
#   fuzz/ci.sh          the suite and the fuzz targets under ASan + UBSan
#   fuzz/ci.sh thread   the batch target under ThreadSanitizer (build-fuzz-tsan)
set -e
cd "$(dirname "$0")/.."
JOBS=$(nproc 2>/dev/null || echo 2)
SECONDS_EACH=${FUZZ_SECONDS:-60}
TARGETS="raw structured memory info batch"
if [ "${1:-}" = thread ]; then
  CXX=clang++ cmake -S . -B build-fuzz-tsan -DMELKON_FUZZ=ON -DMELKON_FUZZ_SANITIZERS=thread \
    -DMELKON_TESTS=OFF -DMELKON_BENCH=OFF >/dev/null
  cmake --build build-fuzz-tsan -j"$JOBS" --target fuzz_batch make_seeds
  # A data race ends the run as a crash would; tsan.supp leaves out the
  # coverage counters of the fuzz build.
  TSAN_OPTIONS="halt_on_error=1 suppressions=$(pwd)/fuzz/tsan.supp ${TSAN_OPTIONS:-}" \
    FUZZ_BUILD=build-fuzz-tsan fuzz/run.sh "$SECONDS_EACH" 1 batch
  exit 0
fi
cmake -S . -B build-sanitize -DMELKON_SANITIZE=ON -DMELKON_BENCH=OFF >/dev/null
cmake --build build-sanitize -j"$JOBS"
ctest --test-dir build-sanitize --output-on-failure -j"$JOBS"
CXX=clang++ cmake -S . -B build-fuzz -DMELKON_FUZZ=ON -DMELKON_TESTS=OFF -DMELKON_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$JOBS" --target make_seeds replay $(for t in $TARGETS; do printf 'fuzz_%s ' "$t"; done)
fuzz/run.sh "$SECONDS_EACH" 1 $TARGETS
