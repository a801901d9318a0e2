#!/bin/bash
# Compares two builds of melkon input by input: exit code, both streams and
# the MIDI file must be the same. Meant for changes that should not change
# any output (speed work, clean-ups).
#
#     tools/compare_builds.sh OLD_MELKON NEW_MELKON [WORK_DIR]
#
# Inputs: the fuzz corpora (build-fuzz/corpus, exported with the replay tool
# of build-fuzz, each with its own switches), the benchmark's pieces kept
# with `melkon_bench --save DIR` when MELKON_PIECES=DIR is set, and the
# example song, the last two with several switch sets.
set -u
OLD=$(realpath "$1"); NEW=$(realpath "$2"); W=${3:-$(mktemp -d)}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
REPLAY=${REPLAY:-$ROOT/build-fuzz/fuzz/replay}
mkdir -p "$W"
n=0; bad=0

# Runs both builds in directory $1 on song.ZMD with switches $2...
compare() {
    local d=$1; shift
    (cd "$d" && LC_ALL=C timeout 60 "$OLD" "$@" song.ZMD -o old.MID >old.out 2>old.err; echo $? >old.rc)
    (cd "$d" && LC_ALL=C timeout 60 "$NEW" "$@" song.ZMD -o new.MID >new.out 2>new.err; echo $? >new.rc)
    n=$((n + 1))
    if ! cmp -s "$d/old.rc" "$d/new.rc" || ! cmp -s "$d/old.err" "$d/new.err" ||
        ! cmp -s "$d/old.out" "$d/new.out" ||
        { [ -f "$d/old.MID" ] && ! cmp -s "$d/old.MID" "$d/new.MID"; }; then
        bad=$((bad + 1)); echo "DIFF: $CASE $*"
    fi
    rm -f "$d"/old.MID "$d"/new.MID
}

if [ -x "$REPLAY" ]; then
    for kind in raw structured; do
        for f in "$ROOT"/build-fuzz/corpus/$kind/*; do
            [ -f "$f" ] || continue
            d=$W/case; rm -rf "$d"
            "$REPLAY" export $kind "$f" "$d" >/dev/null 2>&1 || continue
            mapfile -t A <"$d/args"
            CASE="$kind/$(basename "$f")" compare "$d" "${A[@]}"
        done
    done
else
    echo "no replay tool at $REPLAY: fuzz corpora skipped"
fi

pieces=("$ROOT/examples/example.ZMD")
[ -n "${MELKON_PIECES:-}" ] && pieces+=("$MELKON_PIECES"/*.ZMD)
for p in "${pieces[@]}"; do
    d=$W/piece; rm -rf "$d"; mkdir -p "$d"; cp "$p" "$d/song.ZMD"
    for sw in "" "-b8" "-b3" "-l3 -f10 -d96" "-j" "-a -u"; do
        # shellcheck disable=SC2086
        CASE=$(basename "$p") compare "$d" $sw
    done
done
echo "$n cases, $bad differ"
[ "$bad" -eq 0 ]
