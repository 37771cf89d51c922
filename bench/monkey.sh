#!/usr/bin/env bash
# Long random walks through the reader's window (tests/app/tst_monkey.cpp), built with
# AddressSanitizer and UBSan, on an X display with a real window manager (Xvfb and openbox)
# and offscreen. Not part of CI: CI takes a short walk of each kind.
#
#   bench/monkey.sh [BUILD_DIR]
#
# BUILD_DIR  a build configured with -DVORNELLE_SANITIZE=ON (default build-asan/; configured
#            and the test built there when missing: scripts/test.sh --asan's settings)
#
# Environment (all optional):
#   SEEDS="1 2 3"      the walks' seeds (default: five drawn from the clock, printed)
#   STEPS=3000         steps per walk
#   PLATFORMS="xcb offscreen"
#                      where the walks run: xcb is Xvfb with openbox, offscreen Qt's own
#   LOGS=monkey-logs   where each walk's output goes (one file per seed and platform)
#   STUCK=300          seconds one step may take before the walk counts as hung
#
# Prints one line per walk: seed, platform, steps, seconds and the outcome; the log of a
# walk that failed ends with the sanitizer's report or the step that failed, and its first
# line says how to replay it. The exit status is 1 when any walk failed.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build-asan}
steps=${STEPS:-3000}
platforms=${PLATFORMS:-"xcb offscreen"}
logs=${LOGS:-$root/monkey-logs}
stuck=${STUCK:-300}
if [ -z "${SEEDS:-}" ]; then
  SEEDS=""
  for _ in 1 2 3 4 5; do SEEDS+="$(( (RANDOM << 15 | RANDOM) )) "; done
fi

if [ ! -x "$build/tests/app/tst_monkey" ]; then
  if ! grep -qs 'VORNELLE_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DVORNELLE_SANITIZE=ON \
      -DVORNELLE_BUILD_BENCH=OFF >/dev/null || exit 2
  fi
  cmake --build "$build" --target tst_monkey -j"${JOBS:-2}" || exit 2
fi
case " $platforms " in
  *" xcb "*)
    for tool in xvfb-run openbox; do
      command -v "$tool" >/dev/null || { echo "monkey: needs $tool (scripts/install-deps.sh)" >&2; exit 2; }
    done ;;
esac
mkdir -p "$logs"

export QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu
export UBSAN_OPTIONS=print_stacktrace=1
export LSAN_OPTIONS="suppressions=$root/tests/sanitizer/lsan.supp:print_suppressions=0"
export VORNELLE_MONKEY_STEPS=$steps
export VORNELLE_MONKEY_STUCK=$stuck
export QTEST_FUNCTION_TIMEOUT=$(( 1000 * 24 * 3600 ))

failed=0
for seed in $SEEDS; do
  for platform in $platforms; do
    log="$logs/monkey-$seed-$platform.log"
    # Each walk has a home of its own: settings, places and cached pages of one never reach
    # the next.
    home=$(mktemp -d)
    runtime=$(mktemp -d)
    start=$(date +%s)
    if [ "$platform" = xcb ]; then
      # Desktop plugins Qt loads on an X display keep what no code names once unloaded.
      HOME=$home XDG_RUNTIME_DIR=$runtime QT_QPA_PLATFORM=xcb VORNELLE_MONKEY_SEED=$seed \
        ASAN_OPTIONS=new_delete_type_mismatch=0:detect_leaks=0 \
        xvfb-run -a -s "-screen 0 1280x1024x24" sh "$root/tests/app/with-window-manager.sh" \
        "$build/tests/app/tst_monkey" walk >"$log" 2>&1
    else
      HOME=$home XDG_RUNTIME_DIR=$runtime QT_QPA_PLATFORM=offscreen VORNELLE_MONKEY_SEED=$seed \
        ASAN_OPTIONS=new_delete_type_mismatch=0 \
        "$build/tests/app/tst_monkey" walk >"$log" 2>&1
    fi
    status=$?
    seconds=$(( $(date +%s) - start ))
    rm -rf "$home" "$runtime"
    if [ $status -eq 0 ]; then
      outcome=passed
    else
      outcome="FAILED (exit $status): $log"
      failed=1
      grep -m1 -E 'ERROR: AddressSanitizer|runtime error|MONKEY HANG|FAIL!' "$log" | sed 's/^/    /'
    fi
    printf 'seed %-11s %-9s %5d steps %6d s  %s\n' "$seed" "$platform" "$steps" "$seconds" \
      "$outcome"
  done
done
exit $failed
