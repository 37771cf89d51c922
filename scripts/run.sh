#!/usr/bin/env bash
# Builds the reader and runs it: on the book you name, or on the bundled sample book.
#   scripts/run.sh [BOOK.epub] [--screenshot FILE.png]
# Without a display it runs under a virtual one (Xvfb); add --screenshot to get a picture.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/install-deps.sh"

echo "== configuring the build in $root/build/"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
echo "== building the reader and the sample book"
cmake --build "$root/build" --target vornelle sample_book -j"$(nproc)"

args=("$@")
has_book=0
for arg in "$@"; do
  case "$arg" in *.epub|*.EPUB) has_book=1 ;; esac
done
if [ "$has_book" -eq 0 ]; then
  args+=("$root/build/sample/vornelle-guide.epub")
fi

runner=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "== no display: running under a virtual X display (xvfb-run); stop it with Ctrl+C"
  runner=(xvfb-run -a -s "-screen 0 1280x1024x24")
  export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---disable-gpu}"
fi
if [ "$(id -u)" -eq 0 ]; then
  # The browser engine's sandbox refuses to run as root.
  echo "== running as root: the browser engine's sandbox is switched off for this run"
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d)
  export XDG_RUNTIME_DIR
fi

echo "== running: vornelle ${args[*]}"
exec "${runner[@]}" "$root/build/src/app/vornelle" "${args[@]}"
