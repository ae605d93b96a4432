#!/usr/bin/env bash
# Installs the Debian packages Velotone needs to build, test and benchmark.
# Only missing packages are installed; sudo is used when not running as root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  clang-14 libclang-rt-14-dev clang-tidy-14 clang-format-14 clang-tidy clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  liblilv-dev
  librtaudio-dev librtmidi-dev libsndfile1-dev libsoxr-dev
  libasound2-dev libjack-jackd2-dev libpulse-dev libpipewire-0.3-dev
  jackd2 jack-tools pulseaudio pulseaudio-utils alsa-utils
  pipewire pipewire-bin wireplumber pipewire-pulse pipewire-jack
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-qpa-plugins libgl-dev xvfb xauth
  dbus-x11 at-spi2-core python3-pyatspi python3-jack-client appstream desktop-file-utils
  help2man man-db groff-base systemd
  libsodium-dev
  lv2-dev lilv-utils serdi sordi jalv
  fluidsynth libfluidsynth-dev fluid-soundfont-gm timgm6mb-soundfont
  hyperfine sox python3 jq time strace gnuplot-nox
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
