#!/usr/bin/env bash
# Times `vornelle --search` as a script uses it: from the start of the process to its first
# match line, and to its last line (the count), for a common word in large books. Each book is
# timed with its pages counted from nothing (a throwaway cache per run) and with the pages
# taken from the cache a first run left.
#
#   bench/search-timings.sh [VORNELLE_BINARY] [BOOKS_DIR]
#
# VORNELLE_BINARY  the reader (also: env VORNELLE; default build/src/app/vornelle)
# BOOKS_DIR        the corpus books (default: $VORNELLE_CORPUS/books, else ../shared/corpus/books
#                  next to the repository); the script skips when it is missing
#
# Environment (all optional):
#   RUNS=5        timed runs per book and kind
#   SEARCHES      "book.epub=word" pairs separated by spaces (default: war-peace "the",
#                 the mahabharata "धर्म")
#   TIMEOUT=900   seconds before one run is given up
#
# Prints one line per run and the medians per book and kind. Every run gets throwaway
# settings, data and cache folders: your own are never read or written.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${1:-${VORNELLE:-$root/build/src/app/vornelle}}
corpus=${VORNELLE_CORPUS:-$root/../shared/corpus}
books_dir=${2:-$corpus/books}
runs=${RUNS:-5}
run_timeout=${TIMEOUT:-900}
searches=${SEARCHES:-"readest__war-peace-noimages.epub=the idpf-samples__mahabharata.epub=धर्म"}

if [ ! -x "$bin" ]; then
  echo "search-timings: no reader at $bin (build the vornelle target, or name the binary)" >&2
  exit 2
fi
if [ ! -d "$books_dir" ]; then
  echo "search-timings: no corpus at $books_dir; nothing to measure (skipped)"
  exit 0
fi
command -v python3 >/dev/null || { echo "search-timings: needs python3" >&2; exit 2; }

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export QTWEBENGINE_CHROMIUM_FLAGS=${QTWEBENGINE_CHROMIUM_FLAGS:---disable-gpu}
# The engine's sandbox refuses to start as root (CI machines, containers).
[ "$(id -u)" = 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# One run: the milliseconds to the first match line and to the count line, and the count.
time_run() {
  python3 - "$run_timeout" "$@" <<'EOF'
import json, subprocess, sys, time
timeout = float(sys.argv[1])
start = time.monotonic()
first = last = None
count = None
proc = subprocess.Popen(sys.argv[2:], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
try:
    for line in proc.stdout:
        now = (time.monotonic() - start) * 1000
        if time.monotonic() - start > timeout:
            proc.kill()
            break
        data = json.loads(line)
        if "count" in data:
            count, last = data["count"], now
        elif first is None:
            first = now
    proc.wait(timeout=timeout)
except Exception:
    proc.kill()
print(f"{first if first is not None else -1:.0f} {last if last is not None else -1:.0f} "
      f"{count if count is not None else -1}")
EOF
}

median() { sort -n | awk '{a[NR]=$1} END {if (NR==0) print "-"; else if (NR%2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }

echo "reader: $bin"
echo "runs per book and kind: $runs"
for pair in $searches; do
  book=${pair%%=*}
  word=${pair#*=}
  path=$books_dir/$book
  if [ ! -f "$path" ]; then
    echo "$book: not in the corpus (skipped)"
    continue
  fi
  for kind in cold cached; do
    firsts=()
    lasts=()
    home=$work/home-$kind
    rm -rf "$home"
    mkdir -p "$home"
    if [ "$kind" = cached ]; then
      # One untimed run leaves the counted pages in this home's cache.
      HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
        time_run "$bin" --search "$word" "$path" >/dev/null
    fi
    for ((i = 1; i <= runs; ++i)); do
      if [ "$kind" = cold ]; then
        rm -rf "$home"
        mkdir -p "$home"
      fi
      read -r first last count < <(HOME=$home XDG_CONFIG_HOME=$home/config \
        XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache time_run "$bin" --search "$word" "$path")
      echo "$book \"$word\" $kind run $i: first match ${first} ms, last ${last} ms, $count matches"
      firsts+=("$first")
      lasts+=("$last")
    done
    echo "$book \"$word\" $kind: median first match $(printf '%s\n' "${firsts[@]}" | median) ms," \
      "median last $(printf '%s\n' "${lasts[@]}" | median) ms"
  done
done
