#!/usr/bin/env bash
# Installs every package Quorvane builds, tests or runs with on Debian 12.
# Idempotent: does nothing when all packages are already installed.
set -euo pipefail

packages=(
  # build
  build-essential g++ cmake ninja-build ccache mold pkg-config git
  # libraries
  nlohmann-json3-dev libfmt-dev
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  librtaudio-dev libjack-jackd2-dev jackd2
  libfftw3-dev libtbb-dev
  libreaderwriterqueue-dev libconcurrentqueue-dev
  libpng-dev libturbojpeg0-dev
  libimgui-dev libstb-dev libglfw3-dev libgl-dev libx11-dev fonts-dejavu-core fonts-dejavu-extra
  libicu-dev  # Unicode lower-casing of names for sorts and filters
  zenity
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsmf-dev  # in-process reference for the MIDI file benchmark
  xvfb xauth libgl1-mesa-dri libglx-mesa0
  x11-utils x11-apps  # xwininfo and xwd find and read plug-in editor windows
  openbox xdotool wmctrl  # a real window manager and real input for the desktop end-to-end tests
  # fuzzing the parsers of outside input (libFuzzer with ASan+UBSan)
  clang-16 libclang-rt-16-dev
  # test oracles
  ffmpeg sox flac midicsv python3 python3-mido python3-numpy libxml2-utils librsvg2-bin coreutils util-linux
  bindfs acl  # a mount whose locks do not cross it, and default ACLs, for the temporary-file tests
  dpf-source  # an independent VST3 plug-in built by the VST3 host tests
  musescore3  # reads the MusicXML scores back (headless, offscreen)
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
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# jackd2 asks about real-time priority; answer it up front.
echo "jackd2 jackd/tweak_rt_limits boolean false" | $SUDO debconf-set-selections
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
