#!/usr/bin/env bash
# scripts/lint can fail: with a fake cppcheck and a fake clang-tidy first on
# PATH, pointed at one small file, it passes only when both run clean, and
# fails when either reports a finding (whatever its status), ends with a
# status other than 0 without a word, is killed, or is missing.
#   check_lint_fails.sh SOURCE_DIR
set -uo pipefail
src=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/check-lint.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

mkdir -p "$work/bin" "$work/build" "$work/probe/core"
echo '[]' >"$work/build/compile_commands.json"
probe=$work/probe/core/probe.cpp
printf 'int lint_probe() { return 0; }\n' >"$probe"

# What a fake does (and each writes down that it ran, and on which arguments).
clean='exit 0'
silent_failure='exit 1'
# shellcheck disable=SC2016 # expanded by the fake
tidy_finding='echo "$PROBE:1:5: warning: the probe looks wrong [bugprone-fake-check]"; exit 0'
cppcheck_finding='echo "core/probe.cpp:1:5: warning: The probe looks wrong. [fakeCheck]" >&2; exit 0'
killed='kill -SEGV $$'

# lint CASE CPPCHECK TIDY WANT_STATUS WANT_TEXT [LINT OPTION]: CPPCHECK and
# TIDY are the fakes' bodies, or "missing"; lint must end with WANT_STATUS and
# say WANT_TEXT (a fixed string).
lint() {
  local name=$1 cppcheck=$2 tidy=$3 want=$4 text=$5 out got
  local env=() option=("${@:6}")
  rm -f "$work"/bin/* "$work"/ran-*
  for tool in cppcheck clang-tidy; do
    local body=$cppcheck
    [ "$tool" = clang-tidy ] && body=$tidy
    if [ "$body" = missing ]; then
      if [ "$tool" = cppcheck ]; then env+=(TESSALY_CPPCHECK=lint-test-no-such-cppcheck)
      else env+=(TESSALY_CLANG_TIDY=lint-test-no-such-clang-tidy); fi
    else
      printf '#!/bin/sh\necho "$*" >>"%s/ran-%s"\n%s\n' "$work" "$tool" "$body" >"$work/bin/$tool"
      chmod +x "$work/bin/$tool"
    fi
  done
  out=$(env "${env[@]}" PATH="$work/bin:$PATH" PROBE="$probe" TESSALY_BUILD_DIR="$work/build" \
        TESSALY_JOBS=2 "$src/scripts/lint" "${option[@]}" "$probe" 2>&1)
  got=$?
  if [ "$got" != "$want" ]; then
    echo "FAIL $name: status $got, want $want; said: $out"
    failures=$((failures + 1))
  elif ! grep -qF -- "$text" <<<"$out"; then
    echo "FAIL $name: did not say \"$text\"; said: $out"
    failures=$((failures + 1))
  else
    echo "ok   $name: $(grep -F -- "$text" <<<"$out" | head -n 1)"
  fi
}

lint both_clean               "$clean"            "$clean"          0 "lint clean"
# The clean run ran the fakes, and on the file given.
for tool in cppcheck clang-tidy; do
  if ! grep -qF -- "$probe" "$work/ran-$tool" 2>/dev/null; then
    echo "FAIL both_clean: the fake $tool did not run on $probe"
    failures=$((failures + 1))
  fi
done
lint tidy_fails_silently      "$clean"            "$silent_failure" 1 "clang-tidy ended with status 1 on $probe"
lint tidy_finding_status_0    "$clean"            "$tidy_finding"   1 "$probe:1:5: warning: the probe looks wrong"
lint tidy_killed              "$clean"            "$killed"         1 "clang-tidy ended with status 139"
lint tidy_missing             "$clean"            missing           1 "clang-tidy not found"
lint cppcheck_fails_silently  "$silent_failure"   "$clean"          1 "cppcheck ended with status 1"
lint cppcheck_finding_status_0 "$cppcheck_finding" "$clean"         1 "core/probe.cpp:1:5: warning: The probe looks wrong."
lint cppcheck_killed          "$killed"           "$clean"          1 "cppcheck ended with status 139"
lint cppcheck_missing         missing             "$clean"          1 "cppcheck not found"
# --cppcheck-only (the test lint_cppcheck) runs no clang-tidy, and still fails on cppcheck.
lint cppcheck_only_clean      "$clean"            "$silent_failure" 0 "lint clean" --cppcheck-only
lint cppcheck_only_fails      "$silent_failure"   "$clean"          1 "cppcheck ended with status 1" --cppcheck-only

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "lint fails whenever a tool fails or finds something"
