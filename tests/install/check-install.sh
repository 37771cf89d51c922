#!/usr/bin/env bash
# check-install.sh BUILD-DIR VERSION APP-ID ICON-SIZES(comma-separated) THUMBNAILER(ON|OFF) README
#
# Runs `cmake --install` into a temporary prefix and checks the installed files as a desktop, an
# app store and `man` will read them. Every problem is reported, not only the first; a check
# whose tool is not installed says so and is skipped.
set -uo pipefail

if [ $# -ne 6 ]; then
  echo "usage: $0 BUILD-DIR VERSION APP-ID ICON-SIZES THUMBNAILER README" >&2
  exit 2
fi
build=$1 version=$2 app_id=$3 icon_sizes=$4 thumbnailer=$5 readme=$6

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
skip() { echo "SKIP: $*"; }
pass() { echo "ok:   $*"; }
have() { command -v "$1" >/dev/null 2>&1; }

# Runs a validator and fails with its output when it complains (or exits non-zero).
quiet_or_fail() {
  local what=$1
  shift
  local output
  if ! output=$("$@" 2>&1); then
    fail "$what:"$'\n'"$output"
  elif [ -n "$output" ]; then
    fail "$what printed:"$'\n'"$output"
  else
    pass "$what"
  fi
}

if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "FAIL: cmake --install $build did not finish (is everything built?)"
  exit 1
fi

# --- The program -------------------------------------------------------------------------------
program=$prefix/bin/vornelle
if [ -x "$program" ]; then
  printed=$("$program" --version 2>&1)
  if [ "$printed" = "Vornelle $version" ]; then
    pass "bin/vornelle runs and is version $version"
  else
    fail "bin/vornelle --version printed '$printed', not 'Vornelle $version'"
  fi
else
  fail "bin/vornelle is missing or not executable"
fi

# --- The desktop entry -------------------------------------------------------------------------
desktop=$prefix/share/applications/$app_id.desktop
desktop_value() { sed -n "s/^$1=//p" "$desktop" | head -n 1; }
if [ ! -f "$desktop" ]; then
  fail "share/applications/$app_id.desktop is missing"
else
  if have desktop-file-validate; then
    quiet_or_fail "desktop-file-validate $app_id.desktop" desktop-file-validate "$desktop"
  else
    skip "desktop-file-validate is not installed (package desktop-file-utils)"
  fi
  exec_program=$(desktop_value Exec | cut -d' ' -f1)
  [ -x "$prefix/bin/$exec_program" ] && pass "Exec= names the installed program" ||
    fail "Exec= runs '$exec_program', which is not in bin/"
  case ";$(desktop_value MimeType)" in
    *";application/epub+zip;"*) pass "the desktop entry opens application/epub+zip" ;;
    *) fail "MimeType= does not list application/epub+zip" ;;
  esac
  icon=$(desktop_value Icon)
  [ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] &&
    pass "Icon=$icon is installed" || fail "Icon=$icon has no icon installed under that name"
fi

# --- The AppStream metadata --------------------------------------------------------------------
metainfo=$prefix/share/metainfo/$app_id.metainfo.xml
if [ ! -f "$metainfo" ]; then
  fail "share/metainfo/$app_id.metainfo.xml is missing"
else
  if have appstreamcli; then
    # Pedantic remarks are allowed; errors and warnings fail (appstreamcli then exits non-zero).
    if output=$(appstreamcli validate --no-net --no-color "$metainfo" 2>&1); then
      pass "appstreamcli validate $app_id.metainfo.xml"
    else
      fail "appstreamcli validate $app_id.metainfo.xml:"$'\n'"$output"
    fi
  else
    skip "appstreamcli is not installed (package appstream)"
  fi
  grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" &&
    pass "the metadata launches $app_id.desktop" ||
    fail "the metadata's launchable is not $app_id.desktop"
  grep -q "<release version=\"$version\"" "$metainfo" &&
    pass "the metadata has a release entry for $version" ||
    fail "no <release version=\"$version\"> in data/$app_id.metainfo.xml: add one for the new version"
fi

# --- Icons -------------------------------------------------------------------------------------
# A PNG starts with its 8-byte signature; the IHDR chunk then holds width and height (big-endian).
png_size() {
  local bytes
  bytes=$(od -An -tu1 -N24 "$1" | tr -s ' \n' ' ')
  read -r -a b <<<"$bytes"
  if [ "${#b[@]}" -lt 24 ] || [ "${b[*]:0:8}" != "137 80 78 71 13 10 26 10" ]; then
    echo "not-a-png"
    return
  fi
  echo "$(((b[16] << 24) | (b[17] << 16) | (b[18] << 8) | b[19]))x$(((b[20] << 24) | (b[21] << 16) | (b[22] << 8) | b[23]))"
}
IFS=, read -r -a sizes <<<"$icon_sizes"
for size in "${sizes[@]}"; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/vornelle.png
  if [ ! -f "$png" ]; then
    fail "icon ${size}x${size}/apps/vornelle.png is missing"
  elif [ "$(png_size "$png")" != "${size}x${size}" ]; then
    fail "icon ${size}x${size}/apps/vornelle.png is $(png_size "$png")"
  else
    pass "icon ${size}x${size} is a ${size}x${size} PNG"
  fi
done
svg=$prefix/share/icons/hicolor/scalable/apps/vornelle.svg
grep -q "<svg" "$svg" 2>/dev/null && pass "scalable/apps/vornelle.svg" ||
  fail "scalable/apps/vornelle.svg is missing or not an SVG"

[ -s "$prefix/share/doc/vornelle/copyright" ] && pass "share/doc/vornelle/copyright" ||
  fail "share/doc/vornelle/copyright is missing"
grep -q "Apache License" "$prefix/share/doc/vornelle/LICENSE.mathjax" 2>/dev/null &&
  pass "share/doc/vornelle/LICENSE.mathjax" || fail "share/doc/vornelle/LICENSE.mathjax is missing"

# --- The manual page ---------------------------------------------------------------------------
man_page=$prefix/share/man/man1/vornelle.1
[ -f "$man_page" ] || man_page=$man_page.gz
if [ ! -f "$man_page" ]; then
  fail "share/man/man1/vornelle.1 is missing"
else
  if have groff; then
    if [ "${man_page%.gz}" = "$man_page" ]; then
      quiet_or_fail "groff -ww -man -z vornelle.1" groff -ww -man -z "$man_page"
    fi
  else
    skip "groff is not installed (package groff-base)"
  fi
  if have man; then
    # C: an ASCII terminal, where a character without an ASCII form is a warning; C.UTF-8 as most
    # users see it.
    for locale in C C.UTF-8; do
      rendered=$work/man-$locale.txt
      LC_ALL=$locale MANWIDTH=80 MANPAGER=cat PAGER=cat man -l "$man_page" >"$rendered" 2>"$work/man.err"
      if [ -s "$work/man.err" ]; then
        fail "man -l vornelle.1 (LC_ALL=$locale) warned:"$'\n'"$(cat "$work/man.err")"
      elif grep -nE '^ *\.[A-Za-z]{1,2}( |$)|\\f[BIRP]|\\\(|\\\[|\\-' "$rendered"; then
        fail "man -l vornelle.1 (LC_ALL=$locale) shows raw troff (lines above)"
      else
        pass "man -l vornelle.1 renders cleanly (LC_ALL=$locale)"
      fi
    done
    rendered=$work/man-C.UTF-8.txt
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES SETTINGS "SEE ALSO"; do
      grep -q "^$section\$" "$rendered" || fail "the manual page has no $section section"
    done
    # Every option of --help and every key of the README's settings table reaches the page.
    missing=()
    if [ -x "$program" ]; then
      for option in $("$program" --help | grep -oE '^ +--[a-z-]+'); do
        grep -qe "$option" "$rendered" || missing+=("$option")
      done
    fi
    keys=$(awk '/^## Settings/ { on = 1; next } /^#/ { on = 0 } on && /^\| `/' "$readme" |
      grep -oE '^\| `[^`]+`' | sed 's/^| `//; s/`$//')
    [ -n "$keys" ] || fail "found no settings keys in $readme"
    for key in $keys; do
      grep -qF "$key" "$rendered" || missing+=("$key")
    done
    [ ${#missing[@]} -eq 0 ] && pass "every option and settings key is in the manual page" ||
      fail "the manual page lacks: ${missing[*]}"
  else
    skip "man is not installed (package man-db)"
  fi
fi

# --- The thumbnailer ---------------------------------------------------------------------------
if [ "$thumbnailer" = ON ]; then
  [ -x "$prefix/bin/vornelle-thumbnailer" ] && pass "bin/vornelle-thumbnailer" ||
    fail "bin/vornelle-thumbnailer is missing or not executable"
  [ -f "$prefix/share/thumbnailers/vornelle.thumbnailer" ] &&
    pass "share/thumbnailers/vornelle.thumbnailer" ||
    fail "share/thumbnailers/vornelle.thumbnailer is missing"
else
  skip "the build has no vornelle-thumbnailer target"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures installation check(s) failed"
  exit 1
fi
echo "all installation checks passed"
