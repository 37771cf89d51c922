#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with AddressSanitizer and UBSan and runs each in turn.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# SECONDS: how long each target runs (default 60); TARGET: some of the targets (epub_open,
# xml, ...), all by default. Inputs that crash, hang (10 s) or use over 2 GB are saved in
# build-fuzz/findings/<target>/; the script names them and ends with status 1. What the
# fuzzer learns is kept in build-fuzz/corpus/<target>/ and carried into the next run.
# Reproduce a finding with: build-fuzz/fuzz/fuzz_<target> FILE
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=(epub_open xml toc href resource_server document_limits epub_css image_scaler version_file page_table_cache place_store)
[ $# -gt 0 ] && targets=("$@")
case "$seconds" in '' | *[!0-9]*) echo "SECONDS must be a number, not '$seconds'" >&2; exit 2 ;; esac

build_dir=build-fuzz

bash scripts/install-deps.sh --fuzz

echo "== configuring the fuzz build in $build_dir/ (clang, libFuzzer, ASan, UBSan)"
# Debug without -O0: Qt's own checks (an index out of range) stay on, and runs stay fast.
cmake -S . -B "$build_dir" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g" -DVORNELLE_FUZZ=ON \
  -DVORNELLE_BUILD_TESTS=OFF -DVORNELLE_BUILD_BENCH=OFF >/dev/null
echo "== building ${targets[*]}"
cmake --build "$build_dir" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

echo "== making the seeds"
bash scripts/fuzz-seeds.sh "$build_dir"

dictionary_of() {
  case "$1" in
    epub_open | xml | toc | document_limits) echo fuzz/xml.dict ;;
    href | resource_server) echo fuzz/href.dict ;;
    epub_css) echo fuzz/css.dict ;;
  esac
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
mkdir -p "$build_dir/logs"
found=()
for t in "${targets[@]}"; do
  findings=$build_dir/findings/$t
  corpus=$build_dir/corpus/$t
  log=$build_dir/logs/$t.log
  mkdir -p "$findings" "$corpus"
  marker=$(mktemp)
  args=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1
    -artifact_prefix="$findings/")
  dict=$(dictionary_of "$t")
  [ -n "$dict" ] && args+=(-dict="$dict")
  echo "== fuzz_$t for ${seconds}s (log: $log)"
  status=0
  # The fuzzer stops itself; the outer limit only catches a start-up that never ends.
  timeout $((seconds + 300)) "$build_dir/fuzz/fuzz_$t" "${args[@]}" "$corpus" "$build_dir/seeds/$t" \
    >"$log" 2>&1 || status=$?
  grep -E '^#[0-9]+[[:space:]]+DONE|^stat::number_of_executed_units' "$log" | sed 's/^/   /' || true
  new=$(find "$findings" -type f -newer "$marker" | sort)
  rm -f "$marker"
  if [ -n "$new" ]; then
    while IFS= read -r f; do
      echo "!! fuzz_$t found a fault; reproduce with: $build_dir/fuzz/fuzz_$t $f"
      found+=("$f")
    done <<<"$new"
    grep -E 'ERROR:|runtime error:|SUMMARY:' "$log" | head -n 5 | sed 's/^/   /' || true
  elif [ "$status" -ne 0 ]; then
    echo "!! fuzz_$t ended with status $status and saved no input; the end of its log:"
    tail -n 20 "$log" | sed 's/^/   /'
    found+=("fuzz_$t (status $status)")
  fi
done

if [ ${#found[@]} -gt 0 ]; then
  echo "== ${#found[@]} finding(s):"
  printf '   %s\n' "${found[@]}"
  exit 1
fi
echo "== no findings"
