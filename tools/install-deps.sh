#!/usr/bin/env bash
# Installs the Debian packages the project needs, in two sets: what building
# and playing need (the default), and with --tests what the test suite and
# the benchmarks add (a browser and its driver, sshd, Slurm, GoogleTest, the
# benchmarks' peers). Idempotent: only missing packages are installed,
# without prompts.
set -euo pipefail

play=(
  cmake ninja-build g++ pkg-config help2man
  libsdl1.2-dev libsdl-image1.2-dev libsdl-net1.2-dev
  libzzip-dev zlib1g-dev libglew-dev libgl-dev libglu1-mesa-dev libx11-dev
  libsndfile1-dev libfftw3-dev libfreetype-dev fonts-dejavu-core libjpeg62-turbo-dev libpng-dev
  libsleef-dev libxbyak-dev
  libcpp-httplib-dev nlohmann-json3-dev
  xvfb xauth ffmpeg
)
tests=(
  libgtest-dev libbenchmark-dev libmuparser-dev lib3ds-dev libassimp-dev
  xdotool parallel dpkg-dev aubio-tools
  chromium chromium-driver python3-selenium
  openssh-server openssh-client slurm-wlm munge
)

packages=("${play[@]}")
case "${1:-}" in
  "") ;;
  --tests) packages+=("${tests[@]}") ;;
  *) echo "usage: install-deps.sh [--tests]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]}; run as root to install them" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
