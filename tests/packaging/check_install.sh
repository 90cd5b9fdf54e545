#!/usr/bin/env bash
# Installs the build tree into a staging folder (DESTDIR) and checks that every
# file the package needs is there, and that nothing was written outside it.
# Usage: check_install.sh CMAKE BUILD_DIR PREFIX BINDIR DATADIR UDEV_RULES_DIR
set -euo pipefail
cmake=$1 build=$2 prefix=$3 bindir=$4 datadir=$5 udevdir=$6
stage=$(mktemp -d "${TMPDIR:-/tmp}/tessaly-install.XXXXXX")
trap 'rm -rf "$stage"' EXIT

DESTDIR="$stage" "$cmake" --install "$build" >"$stage.log" 2>&1 || {
  cat "$stage.log"; rm -f "$stage.log"; echo "FAIL: cmake --install"; exit 1; }
rm -f "$stage.log"

# A relative BINDIR/DATADIR is below the prefix.
case $bindir in /*) ;; *) bindir=$prefix/$bindir ;; esac
case $datadir in /*) ;; *) datadir=$prefix/$datadir ;; esac

status=0
expect_file() {
  if [ -f "$stage$1" ] && [ -s "$stage$1" ]; then
    echo "ok:   $1"
  else
    echo "FAIL: $1 missing or empty"; status=1
  fi
}
expect_program() {
  expect_file "$1"
  if [ -f "$stage$1" ] && [ ! -x "$stage$1" ]; then
    echo "FAIL: $1 is not executable"; status=1
  fi
}

expect_program "$bindir/tessaly"
expect_program "$bindir/tessaly-replay"
expect_program "$bindir/kivo-sim"
expect_file "$datadir/tessaly/lang/english.lng"
expect_file "$datadir/tessaly/lang/deutsch.lng"
expect_file "$datadir/applications/tessaly.desktop"
expect_file "$datadir/icons/hicolor/scalable/apps/tessaly.svg"
expect_file "$udevdir/70-tessaly-kivo.rules"

# The program looks for the language files at ../share/tessaly/lang beside
# its own folder; that must be where they were put.
if [ "$(cd "$stage$bindir/.." 2>/dev/null && pwd)/share/tessaly/lang" != "$(cd "$stage$datadir/tessaly/lang" 2>/dev/null && pwd)" ]; then
  echo "FAIL: the language files are not at ../share/tessaly/lang from the programs"; status=1
fi

# The installed rule names a vendor id, not the placeholder of the template.
if grep -q '@' "$stage$udevdir/70-tessaly-kivo.rules" 2>/dev/null; then
  echo "FAIL: the udev rule was not filled in"; status=1
fi

# Every file of this install's manifest went into the staging folder, and the
# staging folder holds nothing else.
manifest=$build/install_manifest.txt
if [ -f "$manifest" ]; then
  while IFS= read -r f || [ -n "$f" ]; do
    [ -f "$stage$f" ] || { echo "FAIL: installed, but not in the staging folder: $f"; status=1; }
  done <"$manifest"
  listed=$(grep -c "" "$manifest")
  found=$(find "$stage" -type f | wc -l)
  if [ "$listed" -ne "$found" ]; then
    echo "FAIL: $found files in the staging folder, $listed in the manifest"; status=1
  fi
else
  echo "FAIL: no install manifest"; status=1
fi

exit $status
