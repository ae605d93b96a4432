#!/usr/bin/env bash
# Ours against FluidSynth on the same songs and SoundFont, per voice-sample, from bench_song:
# the wall-clock figure (Google Benchmark, median of its iterations) and the instruction count
# under callgrind (only the block rendering of each: TRenderSession::RenderBlock and
# fluid_synth_write_float), which does not move with the machine's load. Prints a Markdown table
# and writes OUT/ratios.dat (song, wall, instruction and song time ratios) for bench/plot-ratios.sh.
#
#   bench/song-ratios.sh                       # Release build with -DBUILD_BENCH=ON in build/rel
#   BUILD=build/other SECONDS_WALL=30 SECONDS_CG=2 bench/song-ratios.sh
#
# Environment: BUILD (holds bin/bench_song and bench/engine/workloads), SF2 (default FluidR3_GM),
# SECONDS_WALL / SECONDS_CG (audio per pass, default 30 / 2), OUT (default a temporary folder),
# CORPUS (the shared corpus: one of its songs joins the workloads when present), SONGS (paths
# separated by spaces instead of the default songs).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build/rel}
BENCH=$BUILD/bin/bench_song
SF2=${SF2:-/usr/share/sounds/sf2/FluidR3_GM.sf2}
SECONDS_WALL=${SECONDS_WALL:-30}
SECONDS_CG=${SECONDS_CG:-2}
CORPUS=${CORPUS:-$ROOT/../shared/corpus}
OUT=${OUT:-$(mktemp -d /tmp/velotone-ratios.XXXXXX)}
WL=$BUILD/bench/engine/workloads

[[ -x $BENCH ]] || { echo "no $BENCH: configure with -DBUILD_BENCH=ON and build bench_song" >&2; exit 1; }
grep -q BM_SongFluidSynth < <("$BENCH" --benchmark_list_tests) \
  || { echo "bench_song was built without libfluidsynth-dev" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "needs valgrind" >&2; exit 1; }

if [[ -n ${SONGS:-} ]]; then
  read -r -a SONGS <<<"$SONGS"
else
  SONGS=("$WL/gm_band.mid" "$WL/piano_runs.mid" "$WL/polyphony_stress.mid")
  [[ -f $CORPUS/midi/openmsx/city_blues_redfarn.mid ]] && SONGS+=("$CORPUS/midi/openmsx/city_blues_redfarn.mid")
fi

# field VALUE of benchmark NAME in Google Benchmark's JSON
field() { jq -r ".benchmarks[] | select(.name | startswith(\"$2\")) | .[\"$3\"]" "$1"; }

echo "machine: $(nproc) cores, $(uptime | sed 's/.*load/load/')" | tee "$OUT/load.txt"
echo "SoundFont: $SF2; wall: ${SECONDS_WALL} s per pass; callgrind: ${SECONDS_CG} s per pass"
echo
echo "| song | song time ratio | voices ours / theirs | ns/voice-sample ours | theirs | wall ratio | instr/voice-sample ours | theirs | instr ratio |"
echo "|---|---|---|---|---|---|---|---|---|"
: >"$OUT/ratios.dat"
for song in "${SONGS[@]}"; do
  [[ -f $song ]] || { echo "skipped: $song" >&2; continue; }
  name=$(basename "$song" .mid)
  VELOTONE_BENCH_SONG=$song VELOTONE_BENCH_SF2=$SF2 VELOTONE_BENCH_SECONDS=$SECONDS_WALL \
    "$BENCH" --benchmark_format=json >"$OUT/$name-wall.json" 2>/dev/null
  ours_ns=$(field "$OUT/$name-wall.json" BM_SongVelotone ns/voice-sample)
  theirs_ns=$(field "$OUT/$name-wall.json" BM_SongFluidSynth ns/voice-sample)
  ours_ms=$(field "$OUT/$name-wall.json" BM_SongVelotone real_time)
  theirs_ms=$(field "$OUT/$name-wall.json" BM_SongFluidSynth real_time)
  ours_v=$(field "$OUT/$name-wall.json" BM_SongVelotone voices)
  theirs_v=$(field "$OUT/$name-wall.json" BM_SongFluidSynth voices)

  # Instructions of the block rendering alone; ours runs one pass more (the first loads samples).
  declare -A ir
  for who in Velotone FluidSynth; do
    VELOTONE_BENCH_SONG=$song VELOTONE_BENCH_SF2=$SF2 VELOTONE_BENCH_SECONDS=$SECONDS_CG \
      valgrind --tool=callgrind --callgrind-out-file="$OUT/$name-$who.cg" --collect-atstart=no \
      --toggle-collect='velotone::TRenderSession::RenderBlock*' --toggle-collect='fluid_synth_write_float' \
      "$BENCH" --benchmark_filter="BM_Song$who" --benchmark_format=json >"$OUT/$name-$who-cg.json" 2>"$OUT/$name-$who-cg.log"
    total=$(awk '/^summary:/ { print $2 }' "$OUT/$name-$who.cg")
    voices=$(field "$OUT/$name-$who-cg.json" "BM_Song$who" voices)
    passes=$([[ $who == Velotone ]] && echo 4 || echo 3)
    ir[$who]=$(jq -n "$total / ($passes * $voices * $SECONDS_CG * 44100)")
  done
  song_ratio=$(jq -n "$theirs_ms / $ours_ms")
  wall_ratio=$(jq -n "$theirs_ns / $ours_ns")
  ir_ratio=$(jq -n "${ir[FluidSynth]} / ${ir[Velotone]}")
  # Google Benchmark writes the inverted rate in seconds per voice-sample.
  printf '| %s | %.2f | %.0f / %.0f | %.1f | %.1f | %.2f | %.0f | %.0f | %.2f |\n' "$name" "$song_ratio" "$ours_v" \
    "$theirs_v" "$(jq -n "$ours_ns * 1e9")" "$(jq -n "$theirs_ns * 1e9")" "$wall_ratio" "${ir[Velotone]}" \
    "${ir[FluidSynth]}" "$ir_ratio"
  printf '%s %.3f %.3f %.3f\n' "$name" "$wall_ratio" "$ir_ratio" "$song_ratio" >>"$OUT/ratios.dat"
done
echo
echo "ratios: FluidSynth's cost / ours (above 1: we are faster); song time: the whole song's rendering"
echo "(each engine with the voices it keeps), the others per voice-sample. Data in $OUT"
