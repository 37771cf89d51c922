#!/usr/bin/env bash
# Makes the seed folders of the fuzz targets, BUILD_DIR/seeds/<target>/ (BUILD_DIR: build-fuzz).
#   scripts/fuzz-seeds.sh [BUILD_DIR]
# Seeds come from the small hand-written inputs in fuzz/seeds/, from the targets themselves
# (pictures and cache files, when they are built), and from the corpus of real books
# (VORNELLE_CORPUS, else ../shared/corpus): books, damaged books, and the package, contents and
# content documents and pictures inside them. Without the corpus there are fewer seeds.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build-fuzz}
# Made aside and moved into place at the end, so that a fuzzer starting meanwhile sees the
# old seeds rather than half of the new ones.
seeds=$build_dir/seeds.new
corpus=${VORNELLE_CORPUS:-../shared/corpus}
hand=fuzz/seeds
targets=(epub_open xml toc href resource_server document_limits epub_css image_scaler version_file page_table_cache place_store)

# Books larger than this are left out of the book seeds: they slow every run of the fuzzer
# down and add little that the small ones do not have.
max_book_bytes=$((256 * 1024))
max_entry_bytes=$((64 * 1024))

rm -rf "$seeds"
mkdir -p "$build_dir"
for t in "${targets[@]}"; do mkdir -p "$seeds/$t"; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Copies a file into a seed folder under the name of its digest, so that the same input is
# kept once.
add_seed() { # target file
  local digest
  digest=$(sha1sum <"$2" | cut -c1-40)
  cp "$2" "$seeds/$1/$digest"
}

count() { find "$seeds/$1" -type f | wc -l; }

# The hand-written seeds.
for t in "${targets[@]}"; do
  if [ -d "$hand/$t" ]; then
    find "$hand/$t" -type f -print0 | while IFS= read -r -d '' f; do add_seed "$t" "$f"; done
  fi
done
# The version file in the other encodings the update check reads.
printf '\xef\xbb\xbfversion=1.3\n' >"$work/v-utf8bom"
printf '\xff\xfev\0e\0r\0s\0i\0o\0n\0=\0002\0\r\0\n\0' >"$work/v-utf16le"
printf '\xfe\xff\0v\0e\0r\0s\0i\0o\0n\0=\0003' >"$work/v-utf16be"
for f in "$work"/v-*; do add_seed version_file "$f"; done
printf '\xff\xfeO\0E\0B\0P\0S\0/\0\n\0\x00\xd8.\0h\0t\0m\0' >"$work/h-surrogate"
add_seed href "$work/h-surrogate"

# The small book of fuzz/seeds/book, packed as an EPUB (mimetype first and stored), and its
# documents as they are.
(cd "$hand/book" && zip -q -X -0 "$work/seed.epub" mimetype &&
  zip -q -X -r "$work/seed.epub" META-INF OEBPS)
add_seed epub_open "$work/seed.epub"
find "$hand/book" -type f \( -name '*.xml' -o -name '*.opf' -o -name '*.ncx' -o -name '*.xhtml' \) \
  -print0 | while IFS= read -r -d '' f; do add_seed xml "$f"; done
add_seed toc "$hand/book/OEBPS/toc.ncx"
add_seed toc "$hand/book/OEBPS/Text/nav.xhtml"

# Seeds the targets make themselves.
for t in image_scaler page_table_cache; do
  if [ -x "$build_dir/fuzz/fuzz_$t" ]; then
    VORNELLE_FUZZ_SEEDS="$seeds/$t" QT_QPA_PLATFORM=offscreen "$build_dir/fuzz/fuzz_$t" >/dev/null 2>&1 ||
      echo "   fuzz_$t could not write its seeds" >&2
  fi
done

# The corpus. Each book is unpacked once; its files are picked by name.
if [ -d "$corpus/books" ] || [ -d "$corpus/broken" ]; then
  echo "== seeds from the corpus in $corpus"
  n=0
  while IFS= read -r -d '' book; do
    n=$((n + 1))
    if [ "$(stat -c %s "$book")" -le "$max_book_bytes" ]; then add_seed epub_open "$book"; fi
    rm -rf "$work/x"
    unzip -qq -o "$book" -d "$work/x" >/dev/null 2>&1 || true
    [ -d "$work/x" ] || continue
    # Every book gives its container, package and contents documents; every eighth a few
    # content documents, every third its pictures.
    while IFS= read -r -d '' f; do
      name=${f##*/}
      lower=${name,,}
      case "$lower" in
        container.xml | *.opf) kind=xml ;;
        *.ncx | *nav*.xhtml | *toc*.xhtml | *nav*.html | *toc*.html) kind=toc ;;
        *.css) kind=epub_css ;;
        *.xhtml | *.html)
          # Documents that use the -epub- properties teach the mapping of style attributes.
          if grep -qi -- '-epub-' "$f"; then cp "$f" "$seeds/epub_css/b$n-${name//[^A-Za-z0-9._-]/_}"; fi
          if [ $((n % 8)) -eq 0 ]; then kind=xml; else continue; fi ;;
        *.png | *.jpg | *.jpeg | *.gif | *.bmp) if [ $((n % 3)) -eq 0 ]; then kind=image_scaler; else continue; fi ;;
        *) continue ;;
      esac
      cp "$f" "$seeds/$kind/b$n-${name//[^A-Za-z0-9._-]/_}"
    done < <(find "$work/x" -type f -size +0 -size -"$((max_entry_bytes / 1024))"k -print0)
  done < <(find "$corpus" -name '*.epub' -print0 | sort -z)
  # Contents files are XML too.
  cp "$seeds"/toc/b* "$seeds/xml/" 2>/dev/null || true
  # The addresses in the package and contents documents, for the address resolution and the
  # resource server.
  grep -ahoE '(href|src)="[^"]{1,200}"' "$seeds"/xml/b* 2>/dev/null | sed -E 's/^[a-z]+="//; s/"$//' |
    sort -u | head -n 400 >"$work/hrefs" || true
  i=0
  while IFS= read -r value; do
    i=$((i + 1))
    printf 'OEBPS/Text/\n%s' "$value" >"$seeds/href/c$i"
    printf '//local/%s' "$value" >"$seeds/resource_server/c$i"
  done <"$work/hrefs"
  # The same file from many books is one seed.
  for t in "${targets[@]}"; do
    (cd "$seeds/$t" && find . -type f -print0 | xargs -0 -r sha1sum | sort | awk 'seen[$1]++ { print $2 }' |
      xargs -r rm -f)
  done
else
  echo "== no corpus at $corpus: only the hand-written and generated seeds"
fi

# The checks before the engine read the same documents.
cp "$seeds"/xml/* "$seeds/document_limits/" 2>/dev/null || true

for t in "${targets[@]}"; do
  printf '   %-18s %5d seeds\n' "$t" "$(count "$t")"
done
rm -rf "$build_dir/seeds"
mv "$seeds" "$build_dir/seeds"
