#!/usr/bin/env bash
# Builds the fuzz preset (clang, ASan+UBSan, libFuzzer) and runs every fuzz target found in
# build/fuzz/bin for FUZZ_SECONDS in total (default 60), split evenly across the targets.
# Seeds: fuzz/<folder>/seeds of each target (fuzz_<folder>), plus the shared SoundFont corpus
# (../shared/corpus/sf2 beside the repository) for fuzz_sf2 when it is there. New inputs go to
# a scratch corpus under build/fuzz/corpus/<target>; crash inputs to build/fuzz/crashes/<target>.
# Exits non-zero when any target finds a crash.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
total=${FUZZ_SECONDS:-60}
jobs=${FUZZ_BUILD_JOBS:-2}
# shellcheck source=scripts/compiler-cache.sh
source scripts/compiler-cache.sh

cmake --preset fuzz >/dev/null
cmake --build build/fuzz -j "$jobs"

mapfile -t targets < <(find build/fuzz/bin -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x | sort)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in build/fuzz/bin" >&2
  exit 1
fi
per=$(( total / ${#targets[@]} ))
[ "$per" -lt 1 ] && per=1

# Seed folder of a target: seeds/ beside the CMakeLists.txt that defines it.
seed_dir() {
  local def
  def=$(grep -l "add_executable($1[ )]" "$root"/fuzz/*/CMakeLists.txt 2>/dev/null | head -1 || true)
  [ -n "$def" ] && echo "$(dirname "$def")/seeds"
}

failed=0
for bin in "${targets[@]}"; do
  name=$(basename "$bin")
  scratch="$root/build/fuzz/corpus/$name"
  crashes="$root/build/fuzz/crashes/$name"
  mkdir -p "$scratch" "$crashes"
  dirs=("$scratch")
  seeds=$(seed_dir "$name" || true)
  [ -n "$seeds" ] && [ -d "$seeds" ] && dirs+=("$seeds")
  if [ "$name" = fuzz_sf2 ]; then
    shared="$root/../shared/corpus/sf2"
    if [ -d "$shared" ]; then
      dirs+=("$(cd "$shared" && pwd)")
    else
      echo "note: $shared absent, fuzzing without the shared corpus"
    fi
  fi
  echo "=== $name for ${per}s (corpus: ${dirs[*]})"
  if ! "$bin" -max_total_time="$per" -max_len=2097152 -rss_limit_mb=2048 -timeout=25 \
      -artifact_prefix="$crashes/" -print_final_stats=1 "${dirs[@]}"; then
    echo "*** $name found a crash; inputs in $crashes" >&2
    failed=1
  fi
done
exit $failed
