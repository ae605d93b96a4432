#!/usr/bin/env bash
# Resident memory while playing live: the real program (`velotone --headless --jack`) with a
# General MIDI SoundFont as its default, and FluidSynth (`fluidsynth -a jack -m jack`) with the
# same SoundFont, each in turn on one private JACK server with the dummy driver, each playing the
# same songs in real time through its JACK MIDI input (bench_jack_player), which samples the
# player's VmRSS every 100 ms: start (before the first note), peak, end (3 s after the song). The
# figure to compare is each program's own memory, VmRSS less the JACK server's shared memory
# segment that every client maps (RssShmem, about 100 MB with jackd's defaults).
# FluidSynth runs twice: as it starts by default (the whole SoundFont loaded at start) and with
# synth.dynamic-sample-loading=1 (samples loaded when a preset is selected). Stops only what it
# started.
#
#   bench/memory-live.sh          # BUILD=build/release, SF2=FluidR3_GM, SECONDS_SONG=30
#
# Environment: BUILD (holds bin/velotone, bin/bench_jack_player, bench/engine/workloads),
# SF2, SECONDS_SONG (the first seconds of each song), SONGS (paths separated by spaces; default
# gm_band from bench/workloads and a dense band arrangement from the shared corpus), CORPUS,
# SERVER (JACK server name, default velotone-mem), PERIOD (frames, default 256), OUT (raw outputs,
# default a temporary folder), FLUIDSYNTH=0 to measure ours only.
# Prints a Markdown table. Needs jackd (jackd2), fluidsynth and a build with -DBUILD_BENCH=ON.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build/release}
SF2=${SF2:-/usr/share/sounds/sf2/FluidR3_GM.sf2}
SECONDS_SONG=${SECONDS_SONG:-30}
CORPUS=${CORPUS:-${VELOTONE_CORPUS:-$ROOT/../shared/corpus}}
SERVER=${SERVER:-velotone-mem}
PERIOD=${PERIOD:-256}
FLUIDSYNTH=${FLUIDSYNTH:-1}
OUT=${OUT:-$(mktemp -d /tmp/velotone-memory.XXXXXX)}
PROGRAM=$BUILD/bin/velotone
PLAYER=$BUILD/bin/bench_jack_player
[[ -x $PROGRAM && -x $PLAYER ]] || { echo "build velotone and bench_jack_player in $BUILD first" >&2; exit 1; }
[[ -f $SF2 ]] || { echo "$SF2 not found" >&2; exit 1; }
if [[ $FLUIDSYNTH == 1 ]] && ! command -v fluidsynth >/dev/null; then
  echo "fluidsynth not found: measuring ours only" >&2
  FLUIDSYNTH=0
fi
if [[ -n ${SONGS:-} ]]; then
  read -r -a SONGS <<<"$SONGS"
else
  SONGS=("$BUILD/bench/engine/workloads/gm_band.mid")
  [[ -f $CORPUS/midi/freedoom/d_map30.mid ]] && SONGS+=("$CORPUS/midi/freedoom/d_map30.mid")
fi
mkdir -p "$OUT"

WORK=$(mktemp -d /tmp/velotone-memory-work.XXXXXX)
source "$ROOT/bench/private-jack.sh"
player_pid=""
FEEDER_SECONDS=100000
stop_player() {
  # The feeder first: waiting for a member of a pipeline waits for the whole pipeline.
  local feeder
  for feeder in $(pgrep -P $$ -fx "sleep $FEEDER_SECONDS" || true); do
    kill "$feeder" 2>/dev/null || true
  done
  if [[ -n $player_pid ]]; then
    kill "$player_pid" 2>/dev/null && wait "$player_pid" 2>/dev/null || true
  fi
  player_pid=""
}
cleanup() {
  stop_player
  stop_private_jack
  rm -rf "$WORK"
}
trap cleanup EXIT

start_private_jack "$SERVER" "$PERIOD" "$WORK/jackd.log"

# Our program: its own settings file, the SoundFont as its default, no audio connections (the
# dummy server renders either way; FluidSynth is left unconnected too).
mkdir -p "$WORK/config/Orvalis"
cat >"$WORK/config/Orvalis/Velotone.ini" <<INI
[Options]
MidiInputPort0=-1
Thread priority level=0
JACK auto connect=0
[Files]
Default SoundFont=$SF2
INI
export XDG_CONFIG_HOME=$WORK/config
midi_port=$("$PROGRAM" --list-ports 2>/dev/null | sed -n 's/^ *\([0-9]\+\): Velotone (JACK MIDI).*/\1/p' | head -1)
[[ -n $midi_port ]] || { echo "--list-ports shows no JACK MIDI input" >&2; exit 1; }

start_velotone() {
  "$PROGRAM" --headless --jack --midi-port "$midi_port" >"$1.log" 2>&1 &
  player_pid=$!
  for _ in $(seq 1 100); do grep -q "Velotone ON" "$1.log" && return 0; sleep 0.1; done
  echo "the program did not start:" >&2
  cat "$1.log" >&2
  return 1
}

# FluidSynth's shell reads standard input: a pipe that never writes keeps it running.
start_fluidsynth() {
  local log=$1
  shift
  sleep "$FEEDER_SECONDS" | fluidsynth -a jack -m jack -o midi.jack.id=bench-fluid -o audio.jack.id=bench-fluid \
    -o synth.chorus.active=0 "$@" "$SF2" >"$log.log" 2>&1 &
  player_pid=$!
  for _ in $(seq 1 150); do
    timeout 5 jack_lsp </dev/null 2>/dev/null | grep -q '^bench-fluid:midi' && return 0
    sleep 0.1
  done
  echo "fluidsynth did not start:" >&2
  cat "$log.log" >&2
  return 1
}

MB() { awk -v k="$1" 'BEGIN { if (k < 0) print "-"; else printf "%.1f", k / 1024 }'; }
row() { # song, who, port, raw file
  local out=$4
  "$PLAYER" "$1" --port "$3" --seconds "$SECONDS_SONG" --watch "$player_pid" >"$out.txt"
  # memory: start A kB, peak B kB (VmHWM C kB), end D kB; own: start E kB, peak F kB, end G kB;
  # shared H kB; N events in S s, X xruns
  local n
  read -r -a n < <(grep '^memory:' "$out.txt" | grep -oE -- '-?[0-9.]+' | tr '\n' ' '; echo)
  printf '| %s | %s | %s | %s | %s | %s | %s | %s s, %s events |\n' "$(basename "$1" .mid)" "$2" "$(MB "${n[4]}")" \
    "$(MB "${n[5]}")" "$(MB "${n[6]}")" "$(MB "${n[1]}")" "$(MB "${n[7]}")" "${n[9]}" "${n[8]}"
}

echo "load: $(uptime | sed 's/.*load/load/'); JACK dummy server $SERVER, 44.1 kHz, $PERIOD frames a period"
echo "SoundFont: $SF2 ($(du -m "$SF2" | cut -f1) MB); the first $SECONDS_SONG s of each song, in real time"
echo
echo "| song | program | own MB: start | peak | end | VmRSS peak MB | of which JACK's shared memory | played |"
echo "|---|---|---|---|---|---|---|---|"
for song in "${SONGS[@]}"; do
  [[ -f $song ]] || { echo "skipped: $song" >&2; continue; }
  name=$(basename "$song" .mid)
  start_velotone "$OUT/$name-velotone"
  row "$song" "velotone" "Velotone:midi_in" "$OUT/$name-velotone"
  stop_player
  if [[ $FLUIDSYNTH == 1 ]]; then
    start_fluidsynth "$OUT/$name-fluidsynth"
    row "$song" "fluidsynth" "bench-fluid:midi" "$OUT/$name-fluidsynth"
    stop_player
    start_fluidsynth "$OUT/$name-fluidsynth-dynamic" -o synth.dynamic-sample-loading=1
    row "$song" "fluidsynth, dynamic-sample-loading=1" "bench-fluid:midi" "$OUT/$name-fluidsynth-dynamic"
    stop_player
  fi
done
echo
echo "own: resident memory less the JACK server's shared memory that every client maps (VmRSS -"
echo "RssShmem); start: the program up and idle, before the first note; peak: the highest of the"
echo "100 ms samples; end: 3 s after the song. VmRSS peak counts the shared segment too."
echo "Raw samples and logs in $OUT"
