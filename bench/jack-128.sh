#!/usr/bin/env bash
# The real program on a JACK server at 128 frames a period: MIDI-in to audio-out latency and
# xruns while many voices are held (bench_jack_probe does the playing and listening). Starts a
# private JACK server with the dummy driver and stops only what it started.
#
#   bench/jack-128.sh            # BUILD=build/release, VOICES=300, HOLD=60 s, TRIALS=20,
#                                # RENDER_THREADS=1 (the "Render threads" setting)
#
# Needs a build with -DBUILD_BENCH=ON and the tests' fixtures (the default), targets velotone and
# bench_jack_probe, and jackd (jackd2).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build/release}
SERVER=${SERVER:-perf2-128}
PERIOD=${PERIOD:-128}
VOICES=${VOICES:-300}
HOLD=${HOLD:-60}
TRIALS=${TRIALS:-20}
RENDER_THREADS=${RENDER_THREADS:-1}
PROGRAM=$BUILD/bin/velotone
PROBE=$BUILD/bin/bench_jack_probe
[[ -x $PROGRAM && -x $PROBE ]] || { echo "build velotone and bench_jack_probe in $BUILD first" >&2; exit 1; }

WORK=$(mktemp -d /tmp/velotone-jack128.XXXXXX)
source "$ROOT/bench/private-jack.sh"
program_pid=""
cleanup() {
  [[ -n $program_pid ]] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null || true
  stop_private_jack
  rm -rf "$WORK"
}
trap cleanup EXIT

start_private_jack "$SERVER" "$PERIOD" "$WORK/jackd.log"

"$PROBE" --write-soundfont "$WORK/held.sf2"
mkdir -p "$WORK/config/Orvalis"
# Notes held longer than 50 s would end by themselves: the longest maximum note length. Reverb
# on; the render thread real-time where the system allows it.
cat >"$WORK/config/Orvalis/Velotone.ini" <<INI
[Options]
MidiInputPort0=-1
Maximum note length=500
Thread priority level=0
Render threads=$RENDER_THREADS
JACK auto connect=0
[Files]
Default SoundFont=$WORK/held.sf2
INI
export XDG_CONFIG_HOME=$WORK/config

midi_port=$("$PROGRAM" --list-ports 2>/dev/null | sed -n 's/^ *\([0-9]\+\): Velotone (JACK MIDI).*/\1/p' | head -1)
[[ -n $midi_port ]] || { echo "--list-ports shows no JACK MIDI input" >&2; exit 1; }

"$PROGRAM" --headless --jack --midi-port "$midi_port" >"$WORK/program.log" 2>&1 &
program_pid=$!
for _ in $(seq 1 100); do grep -q "Velotone ON" "$WORK/program.log" && break; sleep 0.1; done
grep -q "Velotone ON" "$WORK/program.log" || { echo "the program did not start:"; cat "$WORK/program.log"; exit 1; } >&2

echo "load before: $(uptime)"
"$PROBE" --voices "$VOICES" --hold "$HOLD" --trials "$TRIALS"
echo "load after: $(uptime)"
echo "program log:"
sed 's/^/    /' "$WORK/program.log"
