#!/bin/sh
# The batch tests under ThreadSanitizer: several inputs converted side by
# side, each in a Conversion of its own, with generated songs of realistic
# size and several jobs (tests/batch_test.cpp), then the program itself on a
# directory of generated songs; and the output file written a few bytes at a
# time by its writing thread while the conversion goes on
# (tests/output_stream_test.cpp). A data race ends the run with an error.
#
#     tools/tsan_batch.sh [BUILD_DIR]      (default build-tsan)
set -e
cd "$(dirname "$0")/.."
B=${1:-build-tsan}
JOBS=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$B" -DMELKON_TSAN=ON -DMELKON_BENCH=ON -DMELKON_DEVELOPER=ON >/dev/null
cmake --build "$B" -j"$JOBS" --target melkon batch_test output_stream_test melkon_bench
export TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}"
"$B/batch_test"
"$B/output_stream_test"
# The benchmark's archive of generated songs, small, converted in one call
# on eight threads.
"$B/bench/melkon_bench" --archive 64 --jobs 8 --only-batch
echo "batch runs clean under ThreadSanitizer"
