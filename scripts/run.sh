#!/usr/bin/env bash
# Builds the reader and runs it: on the book you name, or on the bundled sample book.
set -euo pipefail

book=""
if [ $# -gt 0 ]; then
  book=$(realpath -- "$1")
fi
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

echo "== configuring the build in build/"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
echo "== building the reader and the sample book"
cmake --build build --target vornelle sample_book -j"$(nproc)"

if [ -z "$book" ]; then
  book="$PWD/build/sample/vornelle-guide.epub"
fi
echo "== running: vornelle --info $book"
exec build/src/app/vornelle --info "$book"
