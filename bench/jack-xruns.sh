#!/usr/bin/env bash
# Xruns of the real program on a JACK server at 128 frames a period, against the server's own: the
# idle case (one voice held) and 300 voices held with one and with two render threads, run in turn
# ROUNDS times in one go so that the machine's own xruns fall on all three alike. Each run is one
# bench/jack-128.sh (a private dummy server of its own, HOLD seconds held).
#
#   bench/jack-xruns.sh        # ROUNDS=3 HOLD=60 VOICES=300 BUILD=build/release
#
# Prints each run's xruns while the notes were held and over the whole run, then the totals per
# case; "no more xruns than the server's own" reads as: the 300-voice totals within the spread of
# the idle runs.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
ROUNDS=${ROUNDS:-3}
HOLD=${HOLD:-60}
VOICES=${VOICES:-300}
export BUILD=${BUILD:-$ROOT/build/release}

cases=("idle 1 1" "one-thread $VOICES 1" "two-threads $VOICES 2")
declare -A held whole
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); $ROUNDS rounds, $HOLD s held each"
printf '%-6s %-12s %8s %12s %12s\n' round case voices xruns_held xruns_whole
for round in $(seq 1 "$ROUNDS"); do
  for c in "${cases[@]}"; do
    read -r name voices threads <<<"$c"
    out=$(VOICES=$voices HOLD=$HOLD TRIALS=2 RENDER_THREADS=$threads "$ROOT/bench/jack-128.sh" 2>&1) || {
      echo "$out" >&2
      exit 1
    }
    h=$(sed -nE 's/.*held [0-9]+ voices for [0-9]+ s: ([0-9]+) xruns while held.*/\1/p' <<<"$out" | tail -1)
    w=$(sed -nE 's/^xruns over the whole run: ([0-9]+).*/\1/p' <<<"$out" | tail -1)
    printf '%-6s %-12s %8s %12s %12s\n' "$round" "$name" "$voices" "${h:-?}" "${w:-?}"
    held[$name]="${held[$name]:-} ${h:-?}"
    whole[$name]="${whole[$name]:-} ${w:-?}"
  done
done
echo
for c in "${cases[@]}"; do
  read -r name _ _ <<<"$c"
  echo "$name: while held${held[$name]}; whole runs${whole[$name]}"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
