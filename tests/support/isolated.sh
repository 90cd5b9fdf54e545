#!/usr/bin/env bash
# Runs one test program with a home, settings folder and temporary folder of
# its own, so that no test reads or writes the real user's files.
#
# A test that fails keeps its folder and shows the end of every log the
# program under test wrote there, so that the reason is not deleted with it.
set -euo pipefail
root=$(mktemp -d "${TESSALY_TEST_ROOT:-/tmp}/tessaly-test.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/config" "$root/tmp" "$root/runtime"
chmod 700 "$root/runtime"
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" TMPDIR="$root/tmp"
export XDG_STATE_HOME="$root/home/.local/state"
export XDG_RUNTIME_DIR="$root/runtime" XDG_DATA_HOME="$root/home/.local/share"
export QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
status=0
"$@" || status=$?
if [ "$status" -ne 0 ]; then
  trap - EXIT
  {
    echo "isolated.sh: the test ended with status $status; its folder is kept: $root"
    find "$root" -name '*.log' -type f -print0 2>/dev/null | sort -z |
      while IFS= read -r -d '' log; do
        echo "---- ${log#"$root"/} (its last 200 lines)"
        tail -n 200 -- "$log"
      done
  } >&2
fi
exit "$status"
