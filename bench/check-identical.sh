#!/usr/bin/env bash
# Renders the same songs with two builds of velotone-render and checks that every output file is
# identical byte for byte: a speed change must not move a single sample. Songs: every MIDI file of
# the shared corpus with TimGM6mb (cut at LIMIT_SECONDS), the dense ones in full with FluidR3_GM, the
# SoundFont test banks with their own songs, and the demo song.
#
#   bench/check-identical.sh REF/velotone-render NEW/velotone-render [EXTRA_ARGS...]
#
# EXTRA_ARGS go to the new build only (for example --threads 2). Environment: CORPUS (default
# ../shared/corpus beside the repository), LIMIT_SECONDS (limit for the long list, default 20), OUT (a
# temporary folder by default). Exits 1 when any pair differs.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
REF=${1:?reference velotone-render}
NEW=${2:?new velotone-render}
shift 2
CORPUS=${CORPUS:-$ROOT/../shared/corpus}
SECONDS_LIMIT=${LIMIT_SECONDS:-20}
OUT=${OUT:-$(mktemp -d /tmp/velotone-identical.XXXXXX)}
TIM=/usr/share/sounds/sf2/TimGM6mb.sf2
FLUID=/usr/share/sounds/sf2/FluidR3_GM.sf2

[[ -d $CORPUS/midi ]] || { echo "no corpus at $CORPUS (set CORPUS)" >&2; exit 1; }

same=0
differ=0
failed=0
# One song: render with both builds, compare. Arguments: tag, then the render arguments.
check() {
  local tag=$1
  shift
  local a=$OUT/$tag-ref.wav b=$OUT/$tag-new.wav
  local rc_a=0 rc_b=0
  "$REF" "$@" -o "$a" >/dev/null 2>&1 || rc_a=$?
  "$NEW" "$@" -o "$b" "${EXTRA[@]}" >/dev/null 2>&1 || rc_b=$?
  if [[ $rc_a -ne $rc_b ]]; then
    echo "DIFFERENT exit codes $rc_a / $rc_b: $tag"
    failed=$((failed + 1))
  elif [[ $rc_a -ne 0 ]]; then
    same=$((same + 1)) # both refused the input the same way
  elif cmp -s "$a" "$b"; then
    same=$((same + 1))
  else
    echo "DIFFERENT output: $tag ($*)"
    differ=$((differ + 1))
  fi
  rm -f "$a" "$b"
}
EXTRA=("$@")

if [[ -f $TIM ]]; then
  while IFS= read -r song; do
    rel=${song#"$CORPUS"/midi/}
    check "tim-${rel//\//_}" "$song" -f "$TIM" --seconds "$SECONDS_LIMIT"
  done < <(find "$CORPUS/midi" -name '*.mid' | sort)
fi
if [[ -f $FLUID ]]; then
  for song in piano/mond_1.mid piano/mond_3.mid openmsx/city_blues_redfarn.mid freedoom/d_bunny.mid \
    freedoom/d_e1m1.mid jazz-soft/test-all-gm-sounds.mid; do
    [[ -f $CORPUS/midi/$song ]] && check "fluid-${song//\//_}" "$CORPUS/midi/$song" -f "$FLUID"
  done
  check fluid-demo "$ROOT/examples/demo.mid" -f "$FLUID"
  check fluid-demo-noreverb "$ROOT/examples/demo.mid" -f "$FLUID" --no-reverb --block-ms 10
fi
for test in sf_spec_test filter_NRPN_test sample_interpolation_test; do
  check "spec-$test" "$CORPUS/midi/soundfont-spec-test/$test.mid" -f "$CORPUS/sf2/$test.sf2"
done
check florestan "$CORPUS/midi/misc/venture.mid" -f "$CORPUS/sf2/florestan-subset.sf2" --seconds 30
check vintage "$CORPUS/midi/openmsx/city_blues_redfarn.mid" -f "$CORPUS/sf2/VintageDreamsWaves-v2.sf2" --seconds 30

echo "identical: $same, different output: $differ, different exit code: $failed"
[[ $differ -eq 0 && $failed -eq 0 ]]
