#!/usr/bin/env bash
# Opening FluidR3_GM.sf2: velotone-sf2 (reads the headers, prints the presets) against
# fluidsynth loading the same file and quitting, timed with hyperfine; then the maximum
# resident memory of each (/usr/bin/time -v).
#   bench/soundfont/open-vs-fluidsynth.sh [build-dir] [file.sf2]
# JSON=FILE keeps hyperfine's figures (--export-json); RUNS sets its runs (default 10).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
sf2=${2:-/usr/share/sounds/sf2/FluidR3_GM.sf2}
tool="$build/bin/velotone-sf2"
[ -x "$tool" ] || { echo "build velotone-sf2 first ($tool missing)" >&2; exit 1; }
[ -f "$sf2" ] || { echo "$sf2 not found" >&2; exit 1; }

fluid="fluidsynth -n -i -q -a file -o audio.file.name=/dev/null -m null '$sf2'"
ours="'$tool' '$sf2' >/dev/null"

# No shell between hyperfine and the programs (-N): on a loaded machine its estimate of the shell's
# start-up time moves by more than the few milliseconds velotone-sf2 takes. Output goes to /dev/null.
hyperfine -N --warmup 2 --runs "${RUNS:-10}" ${JSON:+--export-json "$JSON"} -n velotone-sf2 "'$tool' '$sf2'" \
  -n fluidsynth "$fluid"

rss() { /usr/bin/time -v sh -c "$1" 2>&1 >/dev/null | awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}'; }
echo "max RSS velotone-sf2:            $(rss "$ours") kB"
echo "max RSS velotone-sf2 --load-all: $(rss "'$tool' --load-all '$sf2' >/dev/null") kB"
echo "max RSS fluidsynth:              $(rss "$fluid") kB"
