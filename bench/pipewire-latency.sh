#!/usr/bin/env bash
# Note-on to sound delay of the real program on a private PipeWire at 48 kHz, for each quantum
# and output: the PipeWire driver (our own 44.1 -> 48 kHz conversion into a stream at the graph's
# rate, the default, and a 44.1 kHz stream that PipeWire converts), the JACK driver on
# PipeWire's libjack, and the queued output through pipewire-pulse. Each run is one call of the shared measuring tool pipewire-latency.sh (it
# starts and stops its own PipeWire stack; a JACK MIDI probe sends one note and finds the first
# sample above -60 dBFS). Prints one line per run: output, quantum, the tool's JSON, and the
# quantum and rates the program logged.
#
#   bench/pipewire-latency.sh     # BUILD=build/release, QUANTA="64 256 1024", TRIALS=3,
#                                 # ONLY=<part of an output's name> to measure one output
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build/release}
QUANTA=${QUANTA:-64 256 1024}
TRIALS=${TRIALS:-3}
# The shared tools sit beside the clone (../shared), or two levels up from a worktree.
if [[ -z ${TOOL:-} ]]; then
  TOOL=$ROOT/../shared/tools/pipewire-latency.sh
  [[ -x $TOOL ]] || TOOL=$ROOT/../../shared/tools/pipewire-latency.sh
fi
PROGRAM=$BUILD/bin/velotone
[[ -x $PROGRAM ]] || { echo "build velotone in $BUILD first" >&2; exit 1; }
[[ -x $TOOL ]] || { echo "the measuring tool $TOOL is missing" >&2; exit 1; }

WORK=$(mktemp -d /tmp/velotone-pwlat.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
# The tool runs a copy of what it is given in a fresh home: this wrapper gives that home a
# settings file (so no first-start choice is made and the queued output stays queued), sets
# the stream rate for the PipeWire driver and keeps the program's log.
cat >"$WORK/velotone" <<WRAP
#!/bin/sh
mkdir -p "\$XDG_CONFIG_HOME/Orvalis"
printf '[Options]\nMidiInputPort0=-1\n' >"\$XDG_CONFIG_HOME/Orvalis/Velotone.ini"
exec "$PROGRAM" "\$@" 2>>"$WORK/program.log"
WRAP
chmod +x "$WORK/velotone"

run() { # NAME FLAG RATE
  local name=$1 flag=$2 rate=$3 q t json
  [[ -z ${ONLY:-} || $name == *"$ONLY"* ]] || return 0
  for q in $QUANTA; do
    for t in $(seq "$TRIALS"); do
      : >"$WORK/program.log"
      json=$(VELOTONE_PIPEWIRE_RATE=$rate "$TOOL" "$WORK/velotone" "$q" "$flag")
      echo "$name q=$q $json | $(grep -hoE '(PipeWire output|JACK: client).*' "$WORK/program.log" | head -1)"
    done
  done
}

run "pipewire-driver(own-conversion)" --pipewire ""
run "pipewire-driver(44100-stream)" --pipewire 44100
run "jack-driver(pw-jack)" --jack ""
run "queued(pipewire-pulse)" --headless ""
