#!/usr/bin/env bash
# The isolating launcher keeps the reason of a failure: a test that fails
# leaves its folder and shows the program's log; one that passes leaves
# nothing behind.
set -euo pipefail
launcher=$1
base=$(mktemp -d)
trap 'rm -rf "$base"' EXIT
export TESSALY_TEST_ROOT=$base

# A failing "test" whose program wrote a log in its temporary folder.
set +e
out=$("$launcher" bash -c 'echo "Port open error: the reason" > "$TMPDIR/DebugFiletessaly.log"; exit 3' 2>&1)
status=$?
set -e
[ "$status" -eq 3 ] || { echo "FAIL: status $status, not the test's own 3"; exit 1; }
grep -q 'Port open error: the reason' <<<"$out" || { echo "FAIL: the log was not shown: $out"; exit 1; }
kept=$(find "$base" -maxdepth 1 -name 'tessaly-test.*' | wc -l)
[ "$kept" -eq 1 ] || { echo "FAIL: the folder of the failed test was not kept"; exit 1; }
grep -q "its folder is kept: $base/tessaly-test." <<<"$out" || { echo "FAIL: the kept folder is not named: $out"; exit 1; }
rm -rf "${base:?}"/tessaly-test.*

# A passing one leaves nothing.
"$launcher" bash -c 'echo fine > "$TMPDIR/DebugFiletessaly.log"'
kept=$(find "$base" -maxdepth 1 -name 'tessaly-test.*' | wc -l)
[ "$kept" -eq 0 ] || { echo "FAIL: a passing test left its folder"; exit 1; }
echo "1 passed, 0 failed"
