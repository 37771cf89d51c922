#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing the reader need.
# apt-get runs only when something is missing, so repeated runs cost nothing.
#   scripts/install-deps.sh          what building, running and testing need
#   scripts/install-deps.sh --fuzz   that, and clang with libFuzzer and the sanitizers' runtime
#                                    (llvm-symbolizer names the lines of a finding's stack)
#   scripts/install-deps.sh --package  that, and what cpack needs for the Debian package
#                                      (dpkg-shlibdeps from dpkg-dev finds its dependencies; file)
set -euo pipefail

PACKAGES=(
  g++ cmake pkg-config make
  qt6-base-dev qt6-webengine-dev qt6-svg-dev
  libqt6svg6 libqt6webenginecore6-bin
  libzip-dev libpugixml-dev libssl-dev libgif-dev zip
  xvfb xauth libgl1-mesa-dri fonts-dejavu-core poppler-utils
  # a window manager for the window tests on a virtual display, and xprop to see it start
  openbox x11-utils
  # fonts for the scripts books are written in, beside DejaVu (Latin, Greek, Cyrillic, Hebrew,
  # Arabic): Chinese, Japanese and Korean (Noto Sans and Serif CJK), Arabic, Devanagari and the
  # other scripts of India and South-East Asia (Noto UI); neither replaces DejaVu for Latin text
  fonts-noto-cjk fonts-noto-ui-core
  # the install test: the desktop-entry and AppStream validators, man and groff
  desktop-file-utils appstream man-db groff-base
)
what="build and test"
if [ "${1:-}" = "--fuzz" ]; then
  PACKAGES+=(clang clang-14 libclang-rt-14-dev llvm-14 unzip)
  what="build, test and fuzz"
fi
if [ "${1:-}" = "--package" ]; then
  PACKAGES+=(dpkg-dev file)
  what="build and package"
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "== all $what packages are present"
  exit 0
fi

echo "== installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
