#!/usr/bin/env bash
# Installs what is missing, builds the release programs and runs the main job: the bundled
# demo song rendered with the default SoundFont into build/release/demo.wav.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
# shellcheck source=scripts/compiler-cache.sh
source scripts/compiler-cache.sh
cmake --preset release -DBUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"

out=build/release/demo.wav
# The default SoundFont is the system's General MIDI SoundFont (/usr/share/sounds/sf2/default-GM.sf2).
build/release/bin/velotone-render examples/demo.mid -o "$out"
echo "Wrote $out"
