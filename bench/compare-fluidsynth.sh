#!/usr/bin/env bash
# Renders the same songs with the same SoundFonts through velotone-render and FluidSynth and
# reports, per song and SoundFont, the median wall time of each (hyperfine), their ratio
# (ours / FluidSynth's: below 1 means we are faster), the same ratio per second of audio written
# (the two stop at different moments) and the peak resident memory of one run (/usr/bin/time -v). Reverb is on in both, FluidSynth's chorus off (we have none).
#
#   bench/compare-fluidsynth.sh                 # Release build in build/rnd-rel
#   RUNS=10 BUILD=build/rel bench/compare-fluidsynth.sh
#
# Environment: BUILD (build directory holding bin/velotone-render), RUNS (timed runs per
# command, default 5), CORPUS (the shared corpus, default ../shared/corpus), OUT (where the
# WAV and JSON files go; a temporary folder by default).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build/rnd-rel}
RENDER=$BUILD/bin/velotone-render
RUNS=${RUNS:-5}
CORPUS=${CORPUS:-$ROOT/../shared/corpus}
OUT=${OUT:-$(mktemp -d /tmp/velotone-compare.XXXXXX)}
mkdir -p "$OUT"

SOUNDFONTS=(
  /usr/share/sounds/sf2/FluidR3_GM.sf2
  /usr/share/sounds/sf2/TimGM6mb.sf2
)
SONGS=(
  "$ROOT/examples/demo.mid"
  "$CORPUS/midi/openmsx/city_blues_redfarn.mid"
  "$CORPUS/midi/freedoom/d_bunny.mid"
  "$CORPUS/midi/piano/mond_1.mid"
  # the dense songs of bench/workloads/make_workloads.py, written into the build by bench_workloads
  "$BUILD/bench/engine/workloads/gm_band.mid"
  "$BUILD/bench/engine/workloads/piano_runs.mid"
  "$BUILD/bench/engine/workloads/polyphony_stress.mid"
)

for tool in hyperfine fluidsynth jq /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
[[ -x $RENDER ]] || { echo "no $RENDER: build velotone-render in Release first (see bench/README.md)" >&2; exit 1; }

# Peak resident set size in MB of one run of the command.
max_rss_mb() {
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }'
}
# Length of a WAV file in seconds.
wav_seconds() {
  soxi -D "$1" 2>/dev/null | awk '{ printf "%.1f", $1 }'
}

echo "velotone-render: $RENDER"
echo "fluidsynth:      $(fluidsynth --version 2>/dev/null | head -1)"
echo "runs per command: $RUNS (median), output in $OUT (hyperfine's warnings in hyperfine.log)"
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo
printf '%-20s %-15s %8s %8s %6s %9s %8s %8s %9s %9s\n' song soundfont ours_s fluid_s ratio ratio_per_s ours_MB fluid_MB ours_len fluid_len

for sf in "${SOUNDFONTS[@]}"; do
  [[ -f $sf ]] || { echo "skipped: $sf not installed" >&2; continue; }
  for song in "${SONGS[@]}"; do
    [[ -f $song ]] || { echo "skipped: $song not found" >&2; continue; }
    name=$(basename "$song" .mid)
    tag=$name-$(basename "$sf" .sf2)
    ours=("$RENDER" "$song" -o "$OUT/$tag-velotone.wav" -f "$sf")
    theirs=(fluidsynth -ni -F "$OUT/$tag-fluidsynth.wav" -r 44100 -o synth.chorus.active=0 "$sf" "$song")
    hyperfine --runs "$RUNS" --warmup 1 --style none --export-json "$OUT/$tag.json" \
      -n velotone "$(printf '%q ' "${ours[@]}")" \
      -n fluidsynth "$(printf '%q ' "${theirs[@]}")" >/dev/null 2>>"$OUT/hyperfine.log"
    ours_s=$(jq '.results[] | select(.command == "velotone") | .median' "$OUT/$tag.json")
    theirs_s=$(jq '.results[] | select(.command == "fluidsynth") | .median' "$OUT/$tag.json")
    ours_len=$(wav_seconds "$OUT/$tag-velotone.wav")
    theirs_len=$(wav_seconds "$OUT/$tag-fluidsynth.wav")
    ratio=$(jq -n "$ours_s / $theirs_s")
    ratio_per_s=$(jq -n "($ours_s / $ours_len) / ($theirs_s / $theirs_len)")
    printf '%-20s %-15s %8.3f %8.3f %6.2f %9.2f %8s %8s %9s %9s\n' "$name" "$(basename "$sf")" "$ours_s" \
      "$theirs_s" "$ratio" "$ratio_per_s" "$(max_rss_mb "${ours[@]}")" "$(max_rss_mb "${theirs[@]}")" \
      "$ours_len" "$theirs_len"
  done
done
