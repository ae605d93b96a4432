#!/usr/bin/env bash
# Builds the configurations that the README and bench/README.md tell a user to build, beyond the
# two README commands: the `headless` preset (no window, no RtAudio/RtMidi back ends; tests included)
# and the release build without the window that the benchmarks are measured with
# (`cmake --preset release -DBUILD_GUI=OFF`). A file that only one of them compiles cannot break
# unnoticed. Builds only; the test suite runs in scripts/run-tests.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
# shellcheck source=scripts/compiler-cache.sh
source scripts/compiler-cache.sh
jobs=$(nproc)

echo "=== headless: configure and build ==="
cmake --preset headless >/dev/null
cmake --build build/headless -j "$jobs"

# Its own folder, so build/release keeps the window that scripts/run-main.sh builds.
echo "=== release without the window, with the benchmarks: configure and build ==="
cmake --preset release -B build/release-nogui -DBUILD_GUI=OFF -DBUILD_TESTS=OFF >/dev/null
cmake --build build/release-nogui -j "$jobs"
