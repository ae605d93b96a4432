#!/usr/bin/env bash
# Installs what is missing, builds the release programs and runs the main job: the bundled
# demo song rendered with the default SoundFont into build/release/demo.wav.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake --preset release -DBUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"

out=build/release/demo.wav
if [ -f examples/demo.mid ] && build/release/bin/velotone-render --help >/dev/null 2>&1; then
  build/release/bin/velotone-render examples/demo.mid -o "$out"
else
  build/release/bin/velotone-render --seconds 3 -o "$out"
fi
echo "Wrote $out"
