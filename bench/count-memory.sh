#!/usr/bin/env bash
# The memory of the reader and of its whole process tree while a book is counted three times
# in one process (bench_countmemory), on an X display (Xvfb, the xcb platform: drawing goes
# through the window's graphics as on a desktop) and offscreen.
#
#   bench/count-memory.sh [BENCH_COUNTMEMORY_BINARY] [BOOK.epub]
#
# BENCH_COUNTMEMORY_BINARY  default build/bench/bench_countmemory
# BOOK.epub                 default the corpus's mahabharata (2,015 documents); the script
#                           skips when it is missing
#
# Environment (all optional):
#   RUNS=1                 runs per platform (each counts the book COUNTS times)
#   COUNTS=3               counts per run, in one process
#   INTERVAL=1000          ms between samples
#   PLATFORMS="xcb offscreen"
#   SAMPLES=1              also print every sample (time, documents counted, memory)
#   TIMEOUT=3600           seconds before one run is given up
#
# Every run gets a throwaway cache, settings and runtime folder.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${1:-$root/build/bench/bench_countmemory}
corpus=${VORNELLE_CORPUS:-$root/../shared/corpus}
book=${2:-$corpus/books/idpf-samples__mahabharata.epub}
runs=${RUNS:-1}
counts=${COUNTS:-3}
interval=${INTERVAL:-1000}
platforms=${PLATFORMS:-xcb offscreen}
run_timeout=${TIMEOUT:-3600}

if [ ! -x "$bin" ]; then
  echo "count-memory: no benchmark at $bin (build the bench_countmemory target)" >&2
  exit 2
fi
if [ ! -f "$book" ]; then
  echo "count-memory: no book at $book; nothing to measure (skipped)"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS=${QTWEBENGINE_CHROMIUM_FLAGS:---disable-gpu}
export XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
    END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2];
          else printf "%g\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
json_field() { sed -n "s/.*\"$1\": *\\([^,}]*\\).*/\\1/p" <<<"$2"; }

echo "# Memory while counting $(basename "$book")"
echo
echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores"
[ -d "$root/.git" ] && echo "- source: $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')"
echo "- load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "- $runs run(s) per platform, $counts counts per run, a sample every $interval ms"
echo

declare -A own_peak tree_peak own_ratio tree_ratio
for platform in $platforms; do
  own_peak[$platform]=""; tree_peak[$platform]=""; own_ratio[$platform]=""; tree_ratio[$platform]=""
  for run in $(seq "$runs"); do
    echo "## $platform, run $run"
    echo
    rm -rf "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
    args=(--counts "$counts" --interval "$interval")
    [ "${SAMPLES:-0}" = 1 ] && args+=(--samples)
    status=0
    if [ "$platform" = xcb ]; then
      QT_QPA_PLATFORM=xcb timeout -k 10 "$run_timeout" \
        xvfb-run -a -s "-screen 0 1280x1024x24" "$bin" "${args[@]}" "$book" \
        >"$work/out" 2>"$work/err" || status=$?
    else
      QT_QPA_PLATFORM=$platform timeout -k 10 "$run_timeout" "$bin" "${args[@]}" "$book" \
        >"$work/out" 2>"$work/err" || status=$?
    fi
    echo '```'
    cat "$work/out"
    echo '```'
    json=$(grep -m1 '^{"platform"' "$work/out" || true)
    if [ "$status" -ne 0 ] || [ -z "$json" ]; then
      echo "FAILED (exit status $status):"
      tail -n 5 "$work/err" | sed 's/^/    /'
      echo
      continue
    fi
    own_peak[$platform]+=" $(json_field ownPeakMiB "$json")"
    tree_peak[$platform]+=" $(json_field treePeakMiB "$json")"
    own_ratio[$platform]+=" $(json_field ownLastToFirst "$json")"
    tree_ratio[$platform]+=" $(json_field treeLastToFirst "$json")"
    echo
  done
done

echo "## Summary (medians over the runs)"
echo
echo "own = the reader's process (RSS), tree = the reader and every engine process under it"
echo "(PSS, shared pages split between them); peak = the highest sample of any count; last ÷ first"
echo "= the last count over the first: the reader at the end of each, the tree by the median of its"
echo "samples during each (it rises and falls by a hundred MiB as the engine collects its garbage)."
echo
echo "| platform | runs | own peak (MiB) | tree peak (MiB) | own last ÷ first | tree last ÷ first |"
echo "|---|---:|---:|---:|---:|---:|"
for platform in $platforms; do
  read -r -a op <<<"${own_peak[$platform]}"
  read -r -a tp <<<"${tree_peak[$platform]}"
  read -r -a orr <<<"${own_ratio[$platform]}"
  read -r -a tr <<<"${tree_ratio[$platform]}"
  echo "| $platform | ${#op[@]} | $(median "${op[@]}") | $(median "${tp[@]}") |" \
       "$(median "${orr[@]}") | $(median "${tr[@]}") |"
done
echo
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
