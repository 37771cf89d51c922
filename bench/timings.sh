#!/usr/bin/env bash
# Times the reader opening and counting whole books, with and without its page-table cache,
# next to MuPDF laying out the same books, and samples the memory of the reader's whole
# process tree (the reader and its browser-engine processes) during one cold count.
#
#   bench/timings.sh [VORNELLE_BINARY] [BOOKS_DIR]
#
# VORNELLE_BINARY  the reader (also: env VORNELLE; default build/src/app/vornelle)
# BOOKS_DIR        the corpus books (default: $VORNELLE_CORPUS/books, else ../shared/corpus/books
#                  next to the repository); the script skips when it is missing
#
# Environment (all optional):
#   RUNS=5            timed runs per book and kind
#   SLOW_MS=180000    when a book's first cold count takes longer, it gets SLOW_RUNS runs
#   SLOW_RUNS=1
#   TIMEOUT=900       seconds before one run of the reader is given up
#   SAMPLE_BOOK       the bundled sample book (default: sample/ of the reader's build folder)
#   VIEW_SIZE=549x626 the size MuPDF lays pages out at: keep it equal to the reader's view
#   EM=16             MuPDF's font size
#   MUPDF_COUNT_JS    the MuPDF script (default ../shared/peers/mupdf-count.js next to the repo)
#   BOOKS             the books to time, separated by spaces (default: the sample book,
#                     moby-dick, war-peace and the mahabharata)
#   MEMORY_BOOK       the book the memory is sampled on (default the mahabharata); MEMORY=0 skips
#
# Every run gets a throwaway cache, settings and data folder: your own are never read or written.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${1:-${VORNELLE:-$root/build/src/app/vornelle}}
corpus=${VORNELLE_CORPUS:-$root/../shared/corpus}
books_dir=${2:-$corpus/books}
runs=${RUNS:-5}
slow_ms=${SLOW_MS:-180000}
slow_runs=${SLOW_RUNS:-1}
run_timeout=${TIMEOUT:-900}
view_size=${VIEW_SIZE:-549x626}
em=${EM:-16}
mupdf_js=${MUPDF_COUNT_JS:-$root/../shared/peers/mupdf-count.js}

if [ ! -x "$bin" ]; then
  echo "timings: no reader at $bin (build the vornelle target, or name the binary)" >&2
  exit 2
fi
if [ ! -d "$books_dir" ]; then
  echo "timings: no corpus at $books_dir; nothing to measure (skipped)"
  exit 0
fi
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
sample_book=${SAMPLE_BOOK:-$(dirname "$bin")/../../sample/vornelle-guide.epub}

if [ -n "${BOOKS:-}" ]; then
  read -r -a books <<<"$BOOKS"
else
  books=("$sample_book"
         "$books_dir/idpf-samples__moby-dick.epub"
         "$books_dir/readest__war-peace-noimages.epub"
         "$books_dir/idpf-samples__mahabharata.epub")
fi
memory_book=${MEMORY_BOOK:-$books_dir/idpf-samples__mahabharata.epub}

work=$(mktemp -d "${TMPDIR:-/tmp}/vornelle-timings.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The browser engine needs these to run without a display, as root and without a GPU.
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export QTWEBENGINE_CHROMIUM_FLAGS=${QTWEBENGINE_CHROMIUM_FLAGS:---disable-gpu}
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "$XDG_RUNTIME_DIR" ]; then
  mkdir -m700 "$work/runtime"
  export XDG_RUNTIME_DIR=$work/runtime
fi
export XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config

mupdf=0
if command -v mutool >/dev/null && [ -f "$mupdf_js" ]; then mupdf=1; fi

# --- helpers -------------------------------------------------------------------------------

# median of the numbers given as arguments ("-" when there are none)
median() {
  if [ $# -eq 0 ]; then echo "-"; return; fi
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
    END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%g\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# the distinct values among the arguments, joined with "/"
distinct() {
  if [ $# -eq 0 ]; then echo "-"; return; fi
  printf '%s\n' "$@" | sort -un | paste -sd/ -
}

ratio() { # a / b to two decimals, "-" when either is missing
  awk -v a="$1" -v b="$2" 'BEGIN {
    if (a == "-" || b == "-" || a == "" || b == "" || b + 0 == 0) print "-"
    else printf "%.2f\n", a / b }'
}

json_field() { # json_field NAME JSON
  sed -n "s/.*\"$1\": *\\([^,}]*\\).*/\\1/p" <<<"$2"
}

# Runs the reader once: run_reader LOG ARGS...; prints its JSON line. Settings start empty on
# every run so that a remembered place cannot change where the book opens.
run_reader() {
  local log=$1; shift
  rm -rf "$XDG_CONFIG_HOME"
  local status=0
  timeout -k 10 "$run_timeout" "$bin" "$@" >"$log.out" 2>"$log" || status=$?
  local json
  json=$(grep -m1 '^{"firstPageMs"' "$log.out" || true)
  if [ "$status" -ne 0 ] || [ -z "$json" ]; then
    if [ "$status" -eq 124 ]; then
      echo "    FAILED: timed out after ${run_timeout}s" >&2
    else
      echo "    FAILED: exit status $status" >&2
    fi
    tail -n 5 "$log" | sed 's/^/      | /' >&2
    return 1
  fi
  echo "$json"
}

# One sample of the process tree under PID: "rssKB pssKB processes", and one line per process
# to the ticks file: "time pid role cpuTicks".
sample_tree() {
  local pid=$1 now=$2 ticks_file=$3
  ps -e -o pid=,ppid=,args= | awk -v root="$pid" -v now="$now" -v ticks="$ticks_file" '
    {
      p = $1; parent[p] = $2
      type[p] = ""
      if (match($0, /--type=[a-z-]+/)) type[p] = substr($0, RSTART + 7, RLENGTH - 7)
      pids[NR] = p
    }
    END {
      rss = 0; pss = 0; n = 0
      for (i = 1; i <= NR; i++) {
        p = pids[i]; depth = 0; q = p
        while (q != root && q in parent && q + 0 > 1 && depth < 20) { q = parent[q]; depth++ }
        if (q != root) continue
        # A renderer is forked by a zygote and keeps its command line.
        role = depth == 0 ? "reader" : type[p]
        if (depth >= 2 && type[parent[p]] == "zygote") role = "renderer"
        if (role == "") role = "other"
        f = "/proc/" p "/status"
        while ((getline line < f) > 0)
          if (line ~ /^VmRSS:/) { split(line, a, /[ \t]+/); rss += a[2] }
        close(f)
        f = "/proc/" p "/smaps_rollup"
        while ((getline line < f) > 0)
          if (line ~ /^Pss:/) { split(line, a, /[ \t]+/); pss += a[2] }
        close(f)
        f = "/proc/" p "/stat"
        if ((getline line < f) > 0) {
          sub(/.*\) /, "", line); split(line, s, " ")
          printf "%s %s %s %d\n", now, p, role, s[12] + s[13] >> ticks
        }
        close(f)
        n++
      }
      printf "%d %d %d\n", rss, pss, n
    }'
}

# Lays the book out once with MuPDF: run_mupdf BOOK LOG; prints "wallMs layoutMs pages" and
# its own line to standard error.
run_mupdf() {
  local t0 t1 out
  t0=$(date +%s%N)
  if ! out=$(timeout "$run_timeout" mutool run "$mupdf_js" "$1" "${view_size%x*}" \
               "${view_size#*x}" "$em" 2>"$2"); then
    tail -n 5 "$2" | sed 's/^/      | /' >&2
    return 1
  fi
  t1=$(date +%s%N)
  echo "$(((t1 - t0) / 1000000)) $(sed -n 's/.*layout+count_ms=\([0-9]*\).*/\1/p' <<<"$out")" \
       "$(sed -n 's/.*pages=\([0-9]*\).*/\1/p' <<<"$out")"
  echo "$out" >&2
}

# --- the runs ------------------------------------------------------------------------------

declare -A r_docs r_pages r_cold_first r_cold_pages r_cold_rest r_cached_first r_cached_pages \
  r_cached_rest r_workers r_ok r_mupdf_pages r_mupdf_ms r_mupdf_layout r_ratio r_pair
notes=()

echo "# Reader page counts"
echo
echo "- reader: \`$bin\`"
echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -m)"
[ -d "$root/.git" ] && echo "- source: $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')"
echo "- load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "- runs per book: $runs (a book whose first cold count exceeds ${slow_ms} ms gets $slow_runs)"
if [ "$mupdf" -eq 1 ]; then
  echo "- MuPDF: $(mutool -v 2>&1 | head -n1), laying out at ${view_size/x/ × } px, em $em"
else
  echo "- MuPDF: not measured (no mutool, or no $mupdf_js)"
fi
echo

for book in "${books[@]}"; do
  name=$(basename "$book" .epub)
  if [ ! -f "$book" ]; then
    echo "## $name: missing ($book), skipped"
    echo
    notes+=("$name: missing, skipped")
    continue
  fi
  echo "## $name"
  n=$runs
  cold_first=(); cold_pages=(); cold_rest=(); cold_count=(); workers=(); docs=()
  walls=(); layouts=(); mpages=(); pair_ratios=()
  ok=0; failed=0
  i=0
  while [ "$i" -lt "$n" ]; do
    i=$((i + 1))
    load=$(cut -d' ' -f1 /proc/loadavg)
    if json=$(run_reader "$work/$name.cold$i.log" --timings --no-cache "$book"); then
      echo "- cold $i: $json (load $load)"
      f=$(json_field firstPageMs "$json"); p=$(json_field pagesMs "$json")
      cold_first+=("$f"); cold_pages+=("$p"); cold_rest+=($((p - f)))
      cold_count+=("$(json_field pages "$json")"); workers+=("$(json_field workers "$json")")
      docs+=("$(json_field documents "$json")")
      ok=$((ok + 1))
      if [ "$i" -eq 1 ] && [ "$p" -gt "$slow_ms" ] && [ "$n" -gt "$slow_runs" ]; then
        n=$slow_runs
        echo "  (the count took over ${slow_ms} ms: $n run(s) for this book)"
        notes+=("$name: cold count over ${slow_ms} ms, so $n run(s) per kind")
      fi
    else
      echo "- cold $i: FAILED (see above)"
      failed=$((failed + 1))
      p=""
    fi
    # MuPDF right after, so that both see about the same load on the machine.
    if [ "$mupdf" -eq 1 ]; then
      if m=$(run_mupdf "$book" "$work/$name.mupdf$i.log" 2>"$work/mupdf.line"); then
        read -r wall layout mp <<<"$m"
        echo "- mupdf $i: ${wall} ms wall; $(cat "$work/mupdf.line")"
        walls+=("$wall"); layouts+=("$layout"); mpages+=("$mp")
        [ -n "$p" ] && pair_ratios+=("$(ratio "$p" "$wall")")
      else
        echo "- mupdf $i: FAILED"
        sed 's/^/      /' "$work/mupdf.line"
      fi
    fi
  done

  # One run fills a fresh cache; the timed runs then read it.
  rm -rf "$XDG_CACHE_HOME"
  cached_first=(); cached_pages=(); cached_rest=(); cached_count=()
  if json=$(run_reader "$work/$name.fill.log" --timings "$book"); then
    echo "- cache fill: $json"
    i=0
    while [ "$i" -lt "$n" ]; do
      i=$((i + 1))
      if json=$(run_reader "$work/$name.cached$i.log" --timings "$book"); then
        echo "- cached $i: $json"
        if [ "$(json_field cached "$json")" != "true" ]; then
          notes+=("$name: cached run $i did not read the cache")
        fi
        f=$(json_field firstPageMs "$json"); p=$(json_field pagesMs "$json")
        cached_first+=("$f"); cached_pages+=("$p"); cached_rest+=($((p - f)))
        cached_count+=("$(json_field pages "$json")")
      else
        echo "- cached $i: FAILED"
        failed=$((failed + 1))
      fi
    done
  else
    echo "- cache fill: FAILED, no cached runs"
    failed=$((failed + 1))
  fi
  rm -rf "$XDG_CACHE_HOME"

  counts=$(distinct "${cold_count[@]}" "${cached_count[@]}")
  if [[ "$counts" == */* ]]; then notes+=("$name: page counts differ between runs: $counts"); fi
  [ "$failed" -gt 0 ] && notes+=("$name: $failed run(s) failed")

  r_docs[$name]=$(distinct "${docs[@]}")
  r_pages[$name]=$counts
  r_cold_first[$name]=$(median "${cold_first[@]}")
  r_cold_pages[$name]=$(median "${cold_pages[@]}")
  r_cold_rest[$name]=$(median "${cold_rest[@]}")
  r_cached_first[$name]=$(median "${cached_first[@]}")
  r_cached_pages[$name]=$(median "${cached_pages[@]}")
  r_cached_rest[$name]=$(median "${cached_rest[@]}")
  r_workers[$name]=$(distinct "${workers[@]}")
  r_ok[$name]="$ok/$n cold, ${#cached_pages[@]}/$n cached"

  r_mupdf_pages[$name]=$(distinct "${mpages[@]}")
  r_mupdf_ms[$name]=$(median "${walls[@]}")
  r_mupdf_layout[$name]=$(median "${layouts[@]}")
  r_pair[$name]=$(ratio "$(median "${pair_ratios[@]}")" 1)
  r_ratio[$name]=$(ratio "${r_cold_pages[$name]}" "${r_mupdf_ms[$name]}")
  echo
done

# --- memory of the whole process tree during one cold count -------------------------------

mem_line=""
if [ "${MEMORY:-1}" != "0" ] && [ -f "$memory_book" ]; then
  name=$(basename "$memory_book" .epub)
  echo "## Memory: cold count of $name"
  rm -rf "$XDG_CONFIG_HOME"
  ticks=$work/ticks
  : >"$ticks"
  timeout -k 10 "$run_timeout" "$bin" --timings --no-cache "$memory_book" \
    >"$work/memory.out" 2>"$work/memory.log" &
  pid=$!
  # timeout runs the reader as its child: sample the tree under the reader itself.
  reader=""
  for _ in $(seq 50); do
    reader=$(pgrep -P "$pid" | head -n1 || true)
    [ -n "$reader" ] && break
    sleep 0.1
  done
  peak_rss=0; peak_pss=0; peak_n=0; samples=0
  start=$(date +%s%N)
  while [ -n "$reader" ] && kill -0 "$reader" 2>/dev/null; do
    now=$(( ($(date +%s%N) - start) / 1000000 ))
    read -r rss pss nproc < <(sample_tree "$reader" "$now" "$ticks") || true
    samples=$((samples + 1))
    [ "${rss:-0}" -gt "$peak_rss" ] && peak_rss=$rss
    [ "${pss:-0}" -gt "$peak_pss" ] && peak_pss=$pss
    [ "${nproc:-0}" -gt "$peak_n" ] && peak_n=$nproc
    sleep 0.1
  done
  status=0
  wait "$pid" || status=$?
  json=$(grep -m1 '^{"firstPageMs"' "$work/memory.out" || true)
  if [ "$status" -ne 0 ] || [ -z "$json" ]; then
    echo "- the run FAILED (exit status $status); the figures below cover it up to then"
    tail -n 5 "$work/memory.log" | sed 's/^/      | /'
    notes+=("memory run failed (exit status $status)")
  else
    echo "- run: $json (sampling every ~100 ms adds some load of its own)"
  fi
  echo "- samples: $samples; processes in the tree at most: $peak_n"
  echo "- peak RSS, summed over the tree: $((peak_rss / 1024)) MiB (shared pages counted once per process)"
  echo "- peak PSS, summed over the tree: $((peak_pss / 1024)) MiB (shared pages split between processes)"
  echo
  # CPU per process over the time it was seen: shows whether the counting browsers work side
  # by side (each renderer near a full core at once) or in turn.
  echo "CPU per process while it was seen (CPU time ÷ time seen):"
  echo
  echo "| pid | role | seen (s) | CPU (s) | CPU % |"
  echo "|---|---|---:|---:|---:|"
  awk -v hz="$(getconf CLK_TCK)" '
    { if (!($2 in first)) { first[$2] = $1; firstTicks[$2] = $4; order[++n] = $2 }
      last[$2] = $1; lastTicks[$2] = $4; role[$2] = $3 }
    END {
      for (i = 1; i <= n; i++) {
        p = order[i]; seen = (last[p] - first[p]) / 1000; cpu = (lastTicks[p] - firstTicks[p]) / hz
        pct = "-"
        if (seen > 0) pct = sprintf("%.0f", 100 * cpu / seen)
        printf "| %s | %s | %.1f | %.1f | %s |\n", p, role[p], seen, cpu, pct
        total += cpu
        if (seen > longest) longest = seen
      }
      if (longest > 0)
        printf "\nThe whole tree: %.1f s of CPU in %.1f s, %.2f cores busy on average.\n",
               total, longest, total / longest
    }' "$ticks"
  echo
  # Over each second, how many renderers used at least a fifth of a core.
  awk -v hz="$(getconf CLK_TCK)" '
    $3 == "renderer" {
      sec = int($1 / 1000)
      if (!(($2, sec) in lo)) lo[$2, sec] = $4
      hi[$2, sec] = $4; secs[sec] = 1; pid[$2] = 1
    }
    END {
      for (s in secs) {
        busy = 0
        for (p in pid) if (((p, s) in hi) && (hi[p, s] - lo[p, s]) / hz >= 0.2) busy++
        count[busy]++; total++
      }
      line = ""
      for (b = 0; b <= 8; b++) if (b in count) line = line sprintf("%s%d busy: %d s", line == "" ? "" : ", ", b, count[b])
      print "Seconds by renderers busy at once (≥ 20 % of a core): " line
    }' "$ticks"
  echo
  mem_line="$name: peak RSS $((peak_rss / 1024)) MiB, peak PSS $((peak_pss / 1024)) MiB, up to $peak_n processes"
fi

# --- summary -------------------------------------------------------------------------------

echo "## Summary (medians, ms)"
echo
echo "cold = \`--timings --no-cache\`; cached = \`--timings\` after a run that filled the cache;"
echo "rest = pagesMs − firstPageMs (counting after the first page shows); MuPDF = wall time of"
echo "\`mutool run mupdf-count.js\` (process start to exit), each run right after a cold run;"
echo "ratio = median cold pagesMs ÷ median MuPDF wall; paired = median of each cold run ÷ the MuPDF"
echo "run after it (steadier when the machine's load changes during the benchmark)."
echo
echo "| book | docs | pages | MuPDF pages | cold first | cold pages | cold rest | cached first | cached pages | cached rest | workers | MuPDF wall | MuPDF layout | ratio | paired | runs ok |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"
for book in "${books[@]}"; do
  name=$(basename "$book" .epub)
  [ -n "${r_pages[$name]:-}" ] || continue
  echo "| $name | ${r_docs[$name]} | ${r_pages[$name]} | ${r_mupdf_pages[$name]} |" \
       "${r_cold_first[$name]} | ${r_cold_pages[$name]} | ${r_cold_rest[$name]} |" \
       "${r_cached_first[$name]} | ${r_cached_pages[$name]} | ${r_cached_rest[$name]} |" \
       "${r_workers[$name]} | ${r_mupdf_ms[$name]} | ${r_mupdf_layout[$name]} |" \
       "${r_ratio[$name]} | ${r_pair[$name]} | ${r_ok[$name]} |"
done
echo
[ -n "$mem_line" ] && echo "Memory: $mem_line" && echo
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
if [ ${#notes[@]} -gt 0 ]; then
  echo "Notes:"
  printf -- '- %s\n' "${notes[@]}"
else
  echo "Notes: none (no failures, page counts the same on every run)"
fi
