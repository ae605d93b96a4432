#!/usr/bin/env bash
# One render thread against two, whole program (velotone-render), in paired runs: each pair runs
# --threads 1 and --threads 2 back to back on the same song, first quiet, then beside BUSY
# processes that only burn processor time (`yes > /dev/null`). Prints each pair's wall-clock
# seconds and the medians of both and of their ratio (two / one); the rendered files of one
# pair are compared byte for byte.
#
#   bench/threads-under-load.sh                           # Release build in build/release
#   BUILD=build/rel PAIRS=5 BUSY=2 SONG=some.mid bench/threads-under-load.sh
#
# Environment: BUILD (holds bin/velotone-render), SF2 (default FluidR3_GM), SONG (default the
# polyphony stress workload, written to a temporary folder), PAIRS (default 5), BUSY (default 2).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build/release}
RENDER=${RENDER:-$BUILD/bin/velotone-render}
SF2=${SF2:-/usr/share/sounds/sf2/FluidR3_GM.sf2}
PAIRS=${PAIRS:-5}
BUSY=${BUSY:-2}
TMP=$(mktemp -d /tmp/velotone-threads.XXXXXX)
BUSY_PIDS=()
cleanup() {
  for pid in "${BUSY_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$TMP"
}
trap cleanup EXIT

[[ -x $RENDER ]] || { echo "no $RENDER: build the velotone-render target" >&2; exit 1; }
if [[ -z ${SONG:-} ]]; then
  python3 "$ROOT/bench/workloads/make_workloads.py" --output-dir "$TMP" >/dev/null
  SONG=$TMP/polyphony_stress.mid
fi

# wall-clock seconds of one render
run() {
  local start end
  start=$(date +%s.%N)
  "$RENDER" "$SONG" -o "$TMP/out$1.wav" -f "$SF2" --threads "$1" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

pairs() {
  local one two ones=() twos=() ratios=()
  for ((i = 1; i <= PAIRS; i++)); do
    one=$(run 1)
    two=$(run 2)
    cmp -s "$TMP/out1.wav" "$TMP/out2.wav" || echo "  pair $i: the two files differ" >&2
    printf '  pair %d: one %.2f s, two %.2f s, two/one %.2f\n' "$i" "$one" "$two" "$(echo "$two / $one" | bc -l)"
    ones+=("$one")
    twos+=("$two")
    ratios+=("$(echo "$two / $one" | bc -l)")
  done
  printf '  median: one %.2f s, two %.2f s, median of two/one %.2f\n' \
    "$(printf '%s\n' "${ones[@]}" | median)" "$(printf '%s\n' "${twos[@]}" | median)" \
    "$(printf '%s\n' "${ratios[@]}" | median)"
}

echo "song $(basename "$SONG"), $PAIRS pairs; load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "quiet:"
pairs
for ((b = 0; b < BUSY; b++)); do
  yes >/dev/null &
  BUSY_PIDS+=($!)
done
echo "beside $BUSY busy processes:"
pairs
