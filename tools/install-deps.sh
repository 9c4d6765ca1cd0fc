#!/usr/bin/env bash
# Installs the Debian packages that building, playing and testing need.
# Idempotent: only missing packages are installed, without prompts.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libsdl1.2-dev libsdl-image1.2-dev libsdl-net1.2-dev
  libzzip-dev zlib1g-dev libglew-dev libgl-dev libglu1-mesa-dev libx11-dev
  libsndfile1-dev libfftw3-dev libfreetype-dev fonts-dejavu-core
  libjpeg62-turbo-dev libgtest-dev libbenchmark-dev libmuparser-dev lib3ds-dev libassimp-dev
  xvfb xauth xdotool ffmpeg parallel help2man dpkg-dev
  libcpp-httplib-dev nlohmann-json3-dev chromium chromium-driver python3-selenium
  openssh-server openssh-client slurm-wlm munge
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

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]}; run as root to install them" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
