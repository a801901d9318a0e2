#!/bin/sh
# Fuzzes each target for SECONDS (default 60) with JOBS workers (default 1),
# starting from the seeds that make_seeds writes and the corpus of earlier
# runs. Exits non-zero on any finding (crash, sanitizer report, hang of 30 s
# or more, more than 2 GB of memory); the input is left in FUZZ_BUILD/findings/.
#
#   fuzz/run.sh [SECONDS [JOBS [TARGET...]]]
#
# TARGET is a name such as raw or structured (the program fuzz_TARGET);
# without one, every fuzz target of FUZZ_BUILD (default build-fuzz) runs.
#
#   CXX=clang++ cmake -S . -B build-fuzz -DMELKON_FUZZ=ON -DMELKON_TESTS=OFF
#   cmake --build build-fuzz && fuzz/run.sh 1800 4
set -e
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-60}
JOBS=${2:-1}
[ $# -gt 2 ] && shift 2 || set --
B=${FUZZ_BUILD:-build-fuzz}
if [ $# -eq 0 ]; then
  for t in "$B"/fuzz/fuzz_*; do [ -x "$t" ] && set -- "$@" "${t##*/fuzz_}"; done
fi
"$B/fuzz/make_seeds" "$B/seeds"
mkdir -p "$B/findings"
status=0
for shape in "$@"; do
  mkdir -p "$B/corpus/$shape" "$B/seeds/$shape"
  echo "fuzz_$shape: $SECONDS_EACH s, $JOBS workers"
  # One worker fuzzes in this process and stops at its first finding; more
  # run as forked jobs, which stop at the first finding as well.
  if [ "$JOBS" -gt 1 ]; then
    MODE="-fork=$JOBS -ignore_timeouts=0 -ignore_ooms=0 -ignore_crashes=0"
  else
    MODE=""
  fi
  if ! "$B/fuzz/fuzz_$shape" $MODE -max_total_time="$SECONDS_EACH" -timeout=30 -rss_limit_mb=2048 \
      -max_len=8192 -print_final_stats=1 -artifact_prefix="$B/findings/$shape-" \
      "$B/corpus/$shape" "$B/seeds/$shape" >"$B/fuzz_$shape.log" 2>&1; then
    status=1
  fi
  grep -E '^#[0-9]+.*cov:' "$B/fuzz_$shape.log" | tail -n 1 || true
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$B/fuzz_$shape.log" || true
  if [ -n "$(ls "$B/findings" | grep "^$shape-" || true)" ]; then
    echo "fuzz_$shape found:"; ls "$B/findings" | grep "^$shape-"
    grep -E 'ERROR|runtime error|fuzz finding|WARNING: ThreadSanitizer' "$B/fuzz_$shape.log" | head -n 5 || true
    status=1
  fi
done
exit $status
