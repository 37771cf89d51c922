#!/usr/bin/env bash
# Fetches the pinned MathJax release with npm and copies the one file the reader bundles
# (es5/mml-svg.js: MathML in, SVG out, its fonts inside) and the licence into
# third_party/mathjax/. The package is refused unless its integrity is the pinned one, so a
# changed or substituted release never enters the program. To move to another version,
# change both lines below (npm view mathjax@VERSION dist.integrity), the README there and
# MathLayoutVersion() in src/content/MathLayout.cpp.
#   scripts/update-mathjax.sh
set -euo pipefail

VERSION=3.2.2
INTEGRITY='sha512-Bt+SSVU8eBG27zChVewOicYs7Xsdt40qm4+UpHyX7k0/O9NliPc+x77k1/FEsPsjKPZGJvtRZM1vO+geW0OhGw=='

root=$(cd "$(dirname "$0")/.." && pwd)
dest="$root/third_party/mathjax"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

command -v npm >/dev/null || { echo "update-mathjax: npm is needed (apt-get install npm)" >&2; exit 1; }

echo "== fetching mathjax@$VERSION"
# --ignore-scripts: nothing of the package runs here; only its files are taken.
tarball=$(cd "$work" && npm pack --silent --ignore-scripts "mathjax@$VERSION" | tail -n 1)
[ -f "$work/$tarball" ] || { echo "update-mathjax: npm gave no package file" >&2; exit 1; }

actual="sha512-$(openssl dgst -sha512 -binary "$work/$tarball" | base64 -w0)"
if [ "$actual" != "$INTEGRITY" ]; then
  echo "update-mathjax: mathjax@$VERSION is not the pinned package" >&2
  echo "  expected $INTEGRITY" >&2
  echo "  got      $actual" >&2
  exit 1
fi

tar -xzf "$work/$tarball" -C "$work" package/es5/mml-svg.js package/LICENSE package/package.json
grep -q "\"version\": \"$VERSION\"" "$work/package/package.json" ||
  { echo "update-mathjax: the package does not say version $VERSION" >&2; exit 1; }

mkdir -p "$dest"
cp "$work/package/es5/mml-svg.js" "$dest/mml-svg.js.tmp"
mv "$dest/mml-svg.js.tmp" "$dest/mml-svg.js"
cp "$work/package/LICENSE" "$dest/LICENSE"
echo "== third_party/mathjax/mml-svg.js: $(wc -c <"$dest/mml-svg.js") bytes, mathjax $VERSION ($INTEGRITY)"
