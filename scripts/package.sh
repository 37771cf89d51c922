#!/usr/bin/env bash
# Builds the Debian package of the reader and prints its path.
#   scripts/package.sh
# A release build without tests or benchmarks, installed under /usr, in build-package/; then
# `cpack -G DEB` makes build-package/vornelle_<version>_<arch>.deb. Install it with
#   sudo apt install ./build-package/vornelle_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --package

build_dir=build-package
# The manual page's date comes from the last commit, so that the same sources make the same page.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git rev-parse --git-dir >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
fi

echo "== configuring the release build in $build_dir/"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DVORNELLE_BUILD_TESTS=OFF -DVORNELLE_BUILD_BENCH=OFF >/dev/null
echo "== building"
cmake --build "$build_dir" -j"$(nproc)"

echo "== making the Debian package"
rm -f "$build_dir"/vornelle_*.deb
(cd "$build_dir" && cpack -G DEB >cpack.log 2>&1) || {
  cat "$build_dir/cpack.log"
  echo "== cpack failed" >&2
  exit 1
}
package=$(ls "$build_dir"/vornelle_*.deb)
echo "== the package: $PWD/$package"
echo "   install it with: sudo apt install ./$package"
