#!/usr/bin/env bash
# The whole performance report in one run, as Markdown on stdout (progress on stderr), real songs
# first: per voice-sample on the songs, ours and FluidSynth's library (bench_song through
# song-ratios.sh: callgrind instructions and time) and their chart (plot-ratios.sh); whole
# programs against FluidSynth on both SoundFonts (compare-fluidsynth.sh); one render thread
# against two, quiet and beside busy processes (threads-under-load.sh); resident memory while
# playing live (memory-live.sh); then the voice loop's kernels (bench_render), the JACK
# 128-frame run (jack-128.sh) beside a baseline of the same server with the program idle, and the
# time to open the SoundFont (bench_sf2_open, soundfont/open-vs-fluidsynth.sh). Each part shows
# the command that gave it; raw outputs stay in OUT.
#
#   bench/report.sh > report.md            # about 20 minutes with the defaults
#   HOLD=5 BASELINE_HOLD=5 TRIALS=3 SECONDS_WALL=2 SECONDS_CG=0.2 SECONDS_SONG=5 OPEN_RUNS=2 \
#     RUNS=1 PAIRS=1 bench/report.sh         # a quick try (song-ratios.sh has a fixed cost:
#                                          # FluidSynth loads the SoundFont under callgrind)
#
# Environment (defaults in brackets):
#   BUILD          Release build with -DBUILD_BENCH=ON [build/release]; needs the targets velotone,
#                  velotone-render, velotone-sf2, bench_render, bench_song, bench_sf2_open,
#                  bench_jack_probe, bench_jack_player
#   SF2            [/usr/share/sounds/sf2/FluidR3_GM.sf2]
#   CORPUS         the shared corpus [$VELOTONE_CORPUS, else ../shared/corpus]
#   OUT            raw outputs [a new folder under /tmp]
#   JACK_NAME      prefix of the private JACK servers' names: NAME128, NAME44 [velotone-report]
#   SECONDS_WALL, SECONDS_CG   audio per pass of bench_song, wall clock / callgrind [5 / 1]
#   RUNS           timed runs per command of the whole-program comparison [3]
#   PAIRS, BUSY    paired runs and busy processes of the thread comparison [5 / 2]
#   VOICES, HOLD, TRIALS       the JACK run: voices held, seconds held, latency notes [300 / 60 / 20]
#   BASELINE_HOLD  seconds of the idle baseline on the same server [20]
#   SECONDS_SONG   seconds of each song played live for the memory figures [30]
#   OPEN_RUNS      hyperfine runs of the open-time comparison [10]
#   CHART          where the chart goes, besides OUT/ratios.png (e.g. bench/ratios.png) [none]
#   PARTS          which parts to run [ratios programs threads memory render jack open]
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(realpath "${BUILD:-$ROOT/build/release}")
SF2=${SF2:-/usr/share/sounds/sf2/FluidR3_GM.sf2}
CORPUS=${CORPUS:-${VELOTONE_CORPUS:-$ROOT/../shared/corpus}}
OUT=${OUT:-$(mktemp -d /tmp/velotone-report.XXXXXX)}
JACK_NAME=${JACK_NAME:-velotone-report}
SECONDS_WALL=${SECONDS_WALL:-5}
SECONDS_CG=${SECONDS_CG:-1}
VOICES=${VOICES:-300}
HOLD=${HOLD:-60}
TRIALS=${TRIALS:-20}
BASELINE_HOLD=${BASELINE_HOLD:-20}
SECONDS_SONG=${SECONDS_SONG:-30}
OPEN_RUNS=${OPEN_RUNS:-10}
RUNS=${RUNS:-3}
PAIRS=${PAIRS:-5}
BUSY=${BUSY:-2}
PARTS=${PARTS:-ratios programs threads memory render jack open}
export BUILD SF2 CORPUS
mkdir -p "$OUT"
cd "$ROOT"

wants() { [[ " $PARTS " == *" $1 "* ]]; }
say() { echo "[$(date +%H:%M:%S)] $*" >&2; }
# The targets each wanted part runs.
declare -A NEEDS=([ratios]="bench_song" [programs]="velotone-render" [threads]="velotone-render"
  [memory]="velotone bench_jack_player" [render]="bench_render" [jack]="velotone bench_jack_probe"
  [open]="velotone-sf2 bench_sf2_open")
for part in $PARTS; do
  for t in ${NEEDS[$part]:-}; do
    [[ -x $BUILD/bin/$t ]] || { echo "missing $BUILD/bin/$t (for $part): build it in a Release build with -DBUILD_BENCH=ON" >&2; exit 1; }
  done
done
# Shows a command in the report and keeps its output in OUT/NAME.txt.
run() {
  local name=$1
  shift
  printf '```sh\n%s\n```\n\n' "$(printf '%q ' "$@")" >>"$OUT/details.md"
  say "$name: $*"
  env "$@" >"$OUT/$name.txt" 2>"$OUT/$name.err" || { say "$name failed: see $OUT/$name.err"; return 1; }
}
ns() { awk -v s="$1" 'BEGIN { if (s == "" || s == "null") print "-"; else printf "%.2f", s * 1e9 }'; }
# A benchmark's counter from Google Benchmark's JSON.
field() { jq -r ".benchmarks[] | select(.name == \"$2\") | .[\"$3\"]" "$1"; }
: >"$OUT/details.md"
: >"$OUT/summary.md"
summary() { printf '| %s | %s | %s | %s |\n' "$@" >>"$OUT/summary.md"; }

start_load=$(uptime)
say "raw outputs in $OUT"

if wants ratios; then
  echo "## Songs: ours against FluidSynth's library (bench_song, song-ratios.sh)" >>"$OUT/details.md"
  echo >>"$OUT/details.md"
  mkdir -p "$OUT/ratios"
  if run ratios OUT="$OUT/ratios" SECONDS_WALL="$SECONDS_WALL" SECONDS_CG="$SECONDS_CG" bench/song-ratios.sh; then
    grep -v '^Data in\|^(each engine' "$OUT/ratios.txt" >>"$OUT/details.md"
    echo >>"$OUT/details.md"
    # | song | song time ratio | voices | ns ours | ns theirs | wall ratio | instr ours | instr theirs | instr ratio |
    while IFS='|' read -r _ song songratio voices nsours nstheirs wall irours irtheirs irratio _; do
      song=$(xargs <<<"$song")
      [[ -z $song || $song == song || $song == ---* ]] && continue
      summary "$song: ns/voice-sample (voices ours / theirs: $(xargs <<<"$voices"))" "$(xargs <<<"$nsours")" \
        "$(xargs <<<"$nstheirs")" "$(xargs <<<"$wall")x; instructions $(xargs <<<"$irours") / $(xargs <<<"$irtheirs") = $(xargs <<<"$irratio")x"
      summary "$song: whole song rendered (bench_song, sample data in memory)" "-" "-" "FluidSynth takes $(xargs <<<"$songratio")x our time"
    done < <(grep '^| ' "$OUT/ratios.txt")
    if [[ -s $OUT/ratios/ratios.dat ]] && command -v gnuplot >/dev/null; then
      run chart bench/plot-ratios.sh "$OUT/ratios/ratios.dat" "$OUT/ratios.png" || true
      [[ -n ${CHART:-} && -f $OUT/ratios.png ]] && cp "$OUT/ratios.png" "$CHART"
      echo "Chart: \`$OUT/ratios.png\`${CHART:+ (copied to \`$CHART\`)}" >>"$OUT/details.md"
      echo >>"$OUT/details.md"
    fi
  fi
fi

if wants programs; then
  echo "## Whole programs: velotone-render against fluidsynth (compare-fluidsynth.sh)" >>"$OUT/details.md"
  echo >>"$OUT/details.md"
  if run programs BUILD="$BUILD" RUNS="$RUNS" OUT="$OUT/programs" bench/compare-fluidsynth.sh; then
    { echo '```'; grep -v '^skipped' "$OUT/programs.txt"; echo '```'; echo; } >>"$OUT/details.md"
    # song soundfont ours_s fluid_s ratio ratio_per_s ours_MB fluid_MB ours_len fluid_len
    worst=$(awk 'NF == 10 && $5 ~ /^[0-9.]+$/ { if ($5 > w) { w = $5; n = $1 " (" $2 ")" } } END { if (n != "") printf "%.2f, %s", w, n }' "$OUT/programs.txt")
    summary "whole programs, song by song and both SoundFonts: our time / FluidSynth's, highest" "-" "-" "${worst:--}"
  fi
fi

if wants threads; then
  echo "## One render thread against two (threads-under-load.sh)" >>"$OUT/details.md"
  echo >>"$OUT/details.md"
  if run threads BUILD="$BUILD" SF2="$SF2" PAIRS="$PAIRS" BUSY="$BUSY" bench/threads-under-load.sh; then
    { echo '```'; cat "$OUT/threads.txt"; echo '```'; echo; } >>"$OUT/details.md"
    quiet=$(grep 'median:' "$OUT/threads.txt" | sed -n 1p | sed 's/.*two\/one //')
    busy=$(grep 'median:' "$OUT/threads.txt" | sed -n 2p | sed 's/.*two\/one //')
    summary "polyphony stress, --threads 2 / --threads 1, median of $PAIRS pairs" "quiet ${quiet:--}" "-" "beside $BUSY busy processes ${busy:--}"
  fi
fi

if wants memory; then
  echo "## Memory while playing live (memory-live.sh)" >>"$OUT/details.md"
  echo >>"$OUT/details.md"
  if run memory SERVER="${JACK_NAME}44" SECONDS_SONG="$SECONDS_SONG" OUT="$OUT/memory" bench/memory-live.sh; then
    grep -v '^Raw samples' "$OUT/memory.txt" >>"$OUT/details.md"
    echo >>"$OUT/details.md"
    # | song | program | own start | peak | end | VmRSS peak | shared | played |
    declare -A peak
    songs=()
    while IFS='|' read -r _ song who _ pk _; do
      song=$(xargs <<<"$song")
      who=$(xargs <<<"$who")
      [[ -z $song || $song == song || $song == ---* ]] && continue
      [[ -n ${peak[$song, velotone]+x} || $who != velotone ]] || songs+=("$song")
      peak[$song, $who]=$(xargs <<<"$pk")
    done < <(grep '^| ' "$OUT/memory.txt")
    for song in "${songs[@]}"; do
      summary "$song, first $SECONDS_SONG s live: peak resident MB, own (less JACK's shared memory)" \
        "${peak[$song, velotone]:--}" "${peak[$song, fluidsynth]:--}" \
        "FluidSynth with dynamic-sample-loading=1: ${peak[$song, fluidsynth, dynamic-sample-loading=1]:--}"
    done
  fi
fi

if wants render; then
  echo "## Voice loop (bench_render, Release, one core)" >>"$OUT/details.md"
  echo >>"$OUT/details.md"
  filter='KernelLimit|RenderBlock/voices:(64|256|501)/filter:1/reverb:0|RenderBlock/voices:256/filter:0'
  if run render "$BUILD/bin/bench_render" "--benchmark_filter=$filter" --benchmark_format=json; then
    {
      echo "| benchmark | kernels | ns/voice-sample |"
      echo "|---|---|---|"
      jq -r '.benchmarks[] | "| `\(.name)` | \(.label) | \(.["ns/voice-sample"] * 1e9 * 100 | round / 100) |"' "$OUT/render.txt"
      echo
    } >>"$OUT/details.md"
    kl=$(field "$OUT/render.txt" BM_KernelLimit/voices:256 ns/voice-sample)
    rb=$(field "$OUT/render.txt" BM_RenderBlock/voices:256/filter:1/reverb:0/modulated:0 ns/voice-sample)
    rm=$(field "$OUT/render.txt" BM_RenderBlock/voices:256/filter:1/reverb:0/modulated:1 ns/voice-sample)
    summary "ns/voice-sample, 256 looping voices, filter on (bench_render)" "$(ns "$rb")" "-" "kernel limit $(ns "$kl")"
    summary "the same with a vibrato and a filter envelope on every voice" "$(ns "$rm")" "-" \
      "$(awk -v m="$rm" -v p="$rb" 'BEGIN { if (p > 0) printf "%.2fx the plain voices", m / p; else print "-" }')"
  fi
fi

jack_figures() { # raw file -> latency median frames, ms, xruns held, xruns while starting, xruns whole run
  local f=$1
  lat=$(sed -n 's/.*min [0-9-]*, median \([0-9-]*\), max.*= [0-9.]* \/ \([0-9.]*\) \/.*/\1 frames (\2 ms)/p' "$f")
  held=$(sed -n 's/^held .*: \([0-9]*\) xruns while held, \([0-9]*\) while the notes started.*/\1 \2/p' "$f")
  whole=$(sed -n 's/^xruns over the whole run: \([0-9]*\)/\1/p' "$f")
}
if wants jack; then
  echo "## JACK, 128 frames a period (jack-128.sh)" >>"$OUT/details.md"
  echo >>"$OUT/details.md"
  run jack SERVER="${JACK_NAME}128" VOICES="$VOICES" HOLD="$HOLD" TRIALS="$TRIALS" bench/jack-128.sh || true
  run jack-baseline SERVER="${JACK_NAME}128" VOICES=1 HOLD="$BASELINE_HOLD" TRIALS=0 bench/jack-128.sh || true
  {
    echo "| run | load before / after | latency, median | xruns while held | while the notes started | whole run |"
    echo "|---|---|---|---|---|---|"
    for name in jack jack-baseline; do
      [[ -s $OUT/$name.txt ]] || continue
      jack_figures "$OUT/$name.txt"
      read -r h s <<<"${held:-- -}"
      before=$(sed -n 's/^load before: .*load average: \([0-9.]*\),.*/\1/p' "$OUT/$name.txt")
      after=$(sed -n 's/^load after: .*load average: \([0-9.]*\),.*/\1/p' "$OUT/$name.txt")
      what=$([[ $name == jack ]] && echo "$VOICES voices held $HOLD s" || echo "baseline: 1 voice held $BASELINE_HOLD s")
      echo "| $what | $before / $after | ${lat:--} | $h | $s | ${whole:--} |"
      if [[ $name == jack ]]; then
        summary "JACK 128 frames: MIDI-in to audio-out latency, median" "${lat:--}" "-" "inside the JACK graph"
        summary "JACK 128 frames: xruns with $VOICES voices held $HOLD s" "$h" "-" "whole run $whole"
      else
        summary "JACK 128 frames: xruns, same server, 1 voice held $BASELINE_HOLD s (the machine's own)" "$h" "-" "whole run $whole"
      fi
    done
    echo
  } >>"$OUT/details.md"
fi

if wants open; then
  echo "## Opening the SoundFont (bench_sf2_open, open-vs-fluidsynth.sh)" >>"$OUT/details.md"
  echo >>"$OUT/details.md"
  if run open-headers "$BUILD/bin/bench_sf2_open" --benchmark_filter=BM_OpenHeaders --benchmark_format=json; then
    headers_ms=$(field "$OUT/open-headers.txt" BM_OpenHeaders real_time)
    printf 'In the process (`TSf2Riff::Open`, headers only): **%.1f ms**\n\n' "$headers_ms" >>"$OUT/details.md"
  fi
  if run open JSON="$OUT/open.json" RUNS="$OPEN_RUNS" bench/soundfont/open-vs-fluidsynth.sh "$BUILD" "$SF2"; then
    sed -n '/max RSS/p' "$OUT/open.txt" | sed 's/^/    /' >>"$OUT/details.md"
    ours_s=$(jq -r '.results[] | select(.command == "velotone-sf2") | .median' "$OUT/open.json")
    theirs_s=$(jq -r '.results[] | select(.command == "fluidsynth") | .median' "$OUT/open.json")
    line=$(awk -v a="$ours_s" -v b="$theirs_s" 'BEGIN { printf "%.1f|%.0f|%.3f", a * 1000, b * 1000, a / b }')
    IFS='|' read -r o t r <<<"$line"
    printf '\nWhole process, median of %s runs (hyperfine): velotone-sf2 %s ms, fluidsynth %s ms: **%s** of its time\n\n' \
      "$OPEN_RUNS" "$o" "$t" "$r" >>"$OUT/details.md"
    summary "open $(basename "$SF2"): whole process, ms (median)" "$o" "$t" "ratio $r${headers_ms:+; headers alone in the process $(printf '%.1f' "$headers_ms") ms}"
  fi
fi

echo "# Performance report"
echo
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(git -C "$ROOT" describe --always --dirty) on branch $(git -C "$ROOT" rev-parse --abbrev-ref HEAD);"
echo "$(nproc) cores; uptime at the start: \`$start_load\`; at the end: \`$(uptime)\`."
echo "Build: $BUILD. SoundFont: $SF2. Raw outputs: $OUT."
echo
echo "| measure | ours | FluidSynth | ratio / note |"
echo "|---|---|---|---|"
cat "$OUT/summary.md"
echo
cat "$OUT/details.md"
