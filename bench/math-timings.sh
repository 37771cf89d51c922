#!/usr/bin/env bash
# Times counting the pages of the corpus books with formulas (MathML), with the formulas laid
# out as mathematics (the reader's normal way) and without (VORNELLE_MATH_LAYOUT=0: the
# engine's bare text of each formula), and works out what the layout costs: the ratio of the
# medians, and the cost per document with formulas.
#
#   bench/math-timings.sh [VORNELLE_BINARY] [BOOKS_DIR]
#
# VORNELLE_BINARY  the reader (also: env VORNELLE; default build/src/app/vornelle)
# BOOKS_DIR        the corpus books (default: $VORNELLE_CORPUS/books, else ../shared/corpus/books
#                  next to the repository); the script skips when it is missing
#
# Environment (all optional):
#   RUNS=5        timed runs per book and kind (the two kinds alternate, run by run)
#   BOOKS         the books to time, separated by spaces (default: the corpus books with MathML:
#                 Hales' motivic measure, the MathML test of the W3C tests, the IDPF test 0100;
#                 and moby-dick, which has none: what the check for formulas costs a book)
#   TIMEOUT=300   seconds before one run of the reader is given up
#
# Each run is `vornelle --timings --no-cache BOOK`, with the reader's math log on: it says, for
# every document with formulas (in the hidden counting views and in the view that shows the
# first page alike), how many formulas it laid out and how long that took from the document's
# load to the last formula. Every run gets throwaway settings, data and cache folders.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${1:-${VORNELLE:-$root/build/src/app/vornelle}}
corpus=${VORNELLE_CORPUS:-$root/../shared/corpus}
books_dir=${2:-$corpus/books}
runs=${RUNS:-5}
run_timeout=${TIMEOUT:-300}

if [ ! -x "$bin" ]; then
  echo "math-timings: no reader at $bin (build the vornelle target, or name the binary)" >&2
  exit 2
fi
if [ ! -d "$books_dir" ]; then
  echo "math-timings: no corpus at $books_dir; nothing to measure (skipped)"
  exit 0
fi

if [ -n "${BOOKS:-}" ]; then
  read -r -a books <<<"$BOOKS"
else
  books=("$books_dir/readium-viewer__Hales-Motivic-Measure.epub"
         "$books_dir/w3c-epub-tests__cnt-mathml-support.epub"
         "$books_dir/idpf-testsuite__epub30-test-0100.epub"
         "$books_dir/idpf-samples__moby-dick.epub")
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vornelle-math.XXXXXX")
trap 'rm -rf "$work"' EXIT

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export QTWEBENGINE_CHROMIUM_FLAGS=${QTWEBENGINE_CHROMIUM_FLAGS:---disable-gpu}
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
mkdir -m700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime
export XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config

median() {
  if [ $# -eq 0 ]; then echo "-"; return; fi
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
    END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%g\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

distinct() {
  if [ $# -eq 0 ]; then echo "-"; return; fi
  printf '%s\n' "$@" | sort -un | paste -sd/ -
}

json_field() { # json_field NAME JSON
  sed -n "s/.*\"$1\": *\\([^,}]*\\).*/\\1/p" <<<"$2"
}

# Runs the reader once: run_reader LOG LAYOUT(1|0) BOOK; prints its JSON line.
run_reader() {
  local log=$1 layout=$2 book=$3
  rm -rf "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
  local status=0
  VORNELLE_MATH_LAYOUT=$layout QT_LOGGING_RULES="vornelle.content.math.debug=true" \
    timeout -k 10 "$run_timeout" "$bin" --timings --no-cache "$book" >"$log.out" 2>"$log" ||
    status=$?
  local json
  json=$(grep -m1 '^{"firstPageMs"' "$log.out" || true)
  if [ "$status" -ne 0 ] || [ -z "$json" ]; then
    echo "    FAILED: exit status $status" >&2
    tail -n 5 "$log" | sed 's/^/      | /' >&2
    return 1
  fi
  echo "$json"
}

echo "# Counting pages with and without formula layout"
echo
echo "- reader: \`$bin\`"
echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -m)"
[ -d "$root/.git" ] && echo "- source: $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')"
echo "- load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "- runs per book and kind: $runs"
echo

declare -A r_docs r_pages_on r_pages_off r_on r_off r_first_on r_first_off r_mathdocs \
  r_formulas r_perdoc r_perdoc_log r_reuse
notes=()

for book in "${books[@]}"; do
  name=$(basename "$book" .epub)
  if [ ! -f "$book" ]; then
    echo "## $name: missing, skipped"
    echo
    notes+=("$name: missing, skipped")
    continue
  fi
  echo "## $name"
  on=(); off=(); first_on=(); first_off=(); pages_on=(); pages_off=(); docs=()
  doc_ms=(); reuse_ms=(); math_docs=(); formulas=()
  for i in $(seq "$runs"); do
    for layout in 1 0; do
      kind=$([ "$layout" = 1 ] && echo "with   " || echo "without")
      log=$work/$name.$layout.$i.log
      if json=$(run_reader "$log" "$layout" "$book"); then
        echo "- $kind $i: $json"
        p=$(json_field pagesMs "$json"); f=$(json_field firstPageMs "$json")
        if [ "$layout" = 1 ]; then
          on+=("$p"); first_on+=("$f"); pages_on+=("$(json_field pages "$json")")
          # "laid out N of M formulas (K from earlier pictures) in T ms: URL", one line per
          # document and view: K = 0 where MathJax made every picture, K = N where a view put
          # in place the pictures another view had made.
          lines=$(sed -n 's/.*laid out \([0-9]*\) of [0-9]* formulas (\([0-9]*\) from earlier pictures) in \([0-9]*\) ms.*/\1 \2 \3/p' "$log")
          if [ -n "$lines" ]; then
            while read -r n k ms; do
              if [ "$k" -eq 0 ]; then doc_ms+=("$ms"); formulas+=("$n"); else reuse_ms+=("$ms"); fi
            done <<<"$lines"
          fi
          math_docs+=("$(sed -n 's/.*laid out .* ms: \(.*\)$/\1/p' "$log" | sort -u | wc -l)")
        else
          off+=("$p"); first_off+=("$f"); pages_off+=("$(json_field pages "$json")")
          if grep -q 'laid out' "$log"; then notes+=("$name: a run without layout laid out formulas"); fi
        fi
        docs+=("$(json_field documents "$json")")
      else
        echo "- $kind $i: FAILED"
        notes+=("$name: a run failed")
      fi
    done
  done
  r_docs[$name]=$(distinct "${docs[@]}")
  r_pages_on[$name]=$(distinct "${pages_on[@]}")
  r_pages_off[$name]=$(distinct "${pages_off[@]}")
  r_on[$name]=$(median "${on[@]}")
  r_off[$name]=$(median "${off[@]}")
  r_first_on[$name]=$(median "${first_on[@]}")
  r_first_off[$name]=$(median "${first_off[@]}")
  r_mathdocs[$name]=$(distinct "${math_docs[@]}")
  r_formulas[$name]=$(distinct "${formulas[@]}")
  r_perdoc_log[$name]=$(median "${doc_ms[@]}")
  r_reuse[$name]=$(median "${reuse_ms[@]}")
  # What the layout adds to the count, shared out over the documents with formulas.
  r_perdoc[$name]=$(awk -v a="${r_on[$name]}" -v b="${r_off[$name]}" -v n="${r_mathdocs[$name]%%/*}" \
    'BEGIN { if (a == "-" || b == "-" || n + 0 == 0) print "-"; else printf "%.0f\n", (a - b) / n }')
  echo
done

echo "## Summary (medians, ms)"
echo
echo "with = formulas laid out (the reader's way); without = \`VORNELLE_MATH_LAYOUT=0\`;"
echo "pages = \`pagesMs\` (process start to every page counted), first = \`firstPageMs\`;"
echo "math docs = documents whose formulas were laid out; formulas = per document (each view);"
echo "added / math doc = (with − without) ÷ math docs; MathJax / doc = the reader's own log of"
echo "one document laid out by MathJax, from its load to the last formula; again / doc = the same"
echo "for a view that put in place the pictures another view made (the page shown after counting)."
echo
echo "| book | docs | math docs | formulas | pages with | pages without | first with | first without | count with | count without | ratio | added / math doc | MathJax / doc | again / doc |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for book in "${books[@]}"; do
  name=$(basename "$book" .epub)
  [ -n "${r_on[$name]:-}" ] || continue
  ratio=$(awk -v a="${r_on[$name]}" -v b="${r_off[$name]}" \
    'BEGIN { if (a == "-" || b == "-" || b + 0 == 0) print "-"; else printf "%.2f\n", a / b }')
  echo "| $name | ${r_docs[$name]} | ${r_mathdocs[$name]} | ${r_formulas[$name]} |" \
       "${r_pages_on[$name]} | ${r_pages_off[$name]} | ${r_first_on[$name]} |" \
       "${r_first_off[$name]} | ${r_on[$name]} | ${r_off[$name]} | $ratio |" \
       "${r_perdoc[$name]} | ${r_perdoc_log[$name]} | ${r_reuse[$name]} |"
done
echo
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
if [ ${#notes[@]} -gt 0 ]; then
  echo "Notes:"
  printf -- '- %s\n' "${notes[@]}"
else
  echo "Notes: none"
fi
