#!/usr/bin/env bash
# Runs one test program with a home, settings folder and temporary folder of
# its own, so that no test reads or writes the real user's files.
set -euo pipefail
root=$(mktemp -d "${TESSALY_TEST_ROOT:-/tmp}/tessaly-test.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/config" "$root/tmp" "$root/runtime"
chmod 700 "$root/runtime"
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" TMPDIR="$root/tmp"
export XDG_STATE_HOME="$root/home/.local/state"
export XDG_RUNTIME_DIR="$root/runtime" XDG_DATA_HOME="$root/home/.local/share"
export QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
"$@"
