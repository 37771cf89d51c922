#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing the reader need.
# apt-get runs only when something is missing, so repeated runs cost nothing.
set -euo pipefail

PACKAGES=(
  g++ cmake pkg-config make
  qt6-base-dev qt6-webengine-dev qt6-svg-dev
  libqt6svg6 libqt6webenginecore6-bin
  libzip-dev libpugixml-dev libssl-dev libgif-dev zip
  xvfb xauth libgl1-mesa-dri fonts-dejavu-core poppler-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "== all build and test packages are present"
  exit 0
fi

echo "== installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
