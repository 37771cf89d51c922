#!/usr/bin/env bash
# Builds everything and runs all tests.
#   scripts/test.sh           the normal build, in build/
#   scripts/test.sh --asan    with AddressSanitizer and UBSan, in build-asan/
#   scripts/test.sh --no-corpus
#                             the normal build, tested as on a machine without the corpus of
#                             real books (pointed at an empty folder): what needs it must skip
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
no_corpus=
case "${1:-}" in
  --asan)
    build_dir=build-asan
    options=(-DCMAKE_BUILD_TYPE=Debug -DVORNELLE_SANITIZE=ON -DVORNELLE_BUILD_BENCH=OFF) ;;
  --no-corpus)
    no_corpus=1 ;;
esac
if [ -n "${CI:-}" ]; then
  options+=(-DVORNELLE_WERROR=ON)
fi

bash scripts/install-deps.sh

echo "== configuring the build in $build_dir/ (${options[*]})"
cmake -S . -B "$build_dir" "${options[@]}" >/dev/null
echo "== building"
cmake --build "$build_dir" -j"$(nproc)"

# The browser engine refuses to run as root with its sandbox, and needs no GPU in tests.
export QT_QPA_PLATFORM=offscreen
export QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
if [ "$build_dir" = build-asan ]; then
  # Leaks that the browser engine, fontconfig and D-Bus keep for the life of the process are
  # theirs (tests/sanitizer/lsan.supp). The engine also frees some of its objects with another
  # size than they were made with; that check would stop every window test in its own code.
  export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0"
  export ASAN_OPTIONS="new_delete_type_mismatch=0"
  export UBSAN_OPTIONS="print_stacktrace=1"
fi
empty_corpus=
if [ -n "$no_corpus" ]; then
  empty_corpus=$(mktemp -d)
  export VORNELLE_CORPUS=$empty_corpus
  echo "== without the corpus: VORNELLE_CORPUS=$empty_corpus (empty)"
fi
trap 'rm -rf "$XDG_RUNTIME_DIR" ${empty_corpus:+"$empty_corpus"}' EXIT

echo "== running the tests"
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)"
