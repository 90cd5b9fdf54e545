#!/usr/bin/env bash
# scripts/apt-mirror on made-up apt configurations: which mirror it takes from
# the one-line and the deb822 forms, in apt's order, and that it fails clearly
# when no source fits. The hosts are made up (.invalid never resolves).
#   check_apt_mirror.sh SCRIPT
set -uo pipefail
script=$1
root=$(mktemp -d "${TMPDIR:-/tmp}/apt-mirror.XXXXXX")
trap 'rm -rf "$root"' EXIT
failures=0

# expect NAME STATUS URI: runs the script on $root/NAME for suite bookworm.
expect() {
  local name=$1 status=$2 uri=$3 out err got
  out=$("$script" bookworm "$root/$name" 2>"$root/$name.err")
  got=$?
  err=$(cat "$root/$name.err")
  if [ "$got" != "$status" ] || [ "$out" != "$uri" ]; then
    echo "FAIL $name: status $got (want $status), printed \"$out\" (want \"$uri\"); said: $err"
    failures=$((failures + 1))
  else
    echo "ok   $name: ${out:-(none)}; said: $err"
  fi
}

dir() { mkdir -p "$root/$1/sources.list.d"; }

# The one-line form: comments, options in brackets (with and without blanks),
# a disc, source packages and the security suite before the release itself.
dir one-line
cat >"$root/one-line/sources.list" <<'EOF'
# deb http://commented.mirror.invalid/debian bookworm main
deb cdrom:[Debian GNU/Linux 12]/ bookworm main
deb-src http://src.mirror.invalid/debian bookworm main
deb http://security.mirror.invalid/debian-security bookworm-security main
deb [ arch=amd64 signed-by=/usr/share/keyrings/a.gpg ] http://one.mirror.invalid/debian bookworm main # the release
deb http://later.mirror.invalid/debian bookworm main
EOF
expect one-line 0 http://one.mirror.invalid/debian

dir one-option
echo 'deb [arch=amd64] http://127.0.0.1:3142/debian bookworm main contrib' >"$root/one-option/sources.list"
expect one-option 0 http://127.0.0.1:3142/debian

# deb822: a switched-off paragraph, source packages only, then the release
# among its updates, with a continued field and field names in other cases.
dir deb822
cat >"$root/deb822/sources.list.d/debian.sources" <<'EOF'
Types: deb
URIs: http://off.mirror.invalid/debian
Suites: bookworm
Components: main
Enabled: no

# a comment between paragraphs
Types: deb-src
URIs: http://src.mirror.invalid/debian
Suites: bookworm

types: deb deb-src
uris: http://main.mirror.invalid/debian
  http://second.mirror.invalid/debian
SUITES: bookworm-updates
 bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://security.mirror.invalid/debian-security
Suites: bookworm-security
Components: main
EOF
expect deb822 0 http://main.mirror.invalid/debian

# sources.list first, then the folder in the order of the names, both forms;
# a source that carries the suite wins over an earlier other release.
dir order
echo '# nothing here' >"$root/order/sources.list"
cat >"$root/order/sources.list.d/b.sources" <<'EOF'
Types: deb
URIs: http://b.mirror.invalid/debian
Suites: bookworm
EOF
echo 'deb http://a.mirror.invalid/debian trixie main' >"$root/order/sources.list.d/a.list"
echo 'deb http://c.mirror.invalid/debian bookworm main' >"$root/order/sources.list.d/c.list"
echo 'deb http://x.mirror.invalid/debian bookworm main' >"$root/order/sources.list.d/x.list.disabled"
expect order 0 http://b.mirror.invalid/debian

# No source of the suite: the first release of another.
dir other-release
echo 'deb http://updates.mirror.invalid/debian trixie-updates main' >"$root/other-release/sources.list"
echo 'deb http://trixie.mirror.invalid/debian trixie main' >>"$root/other-release/sources.list"
expect other-release 0 http://trixie.mirror.invalid/debian

# Nothing that fits: no file, only switched-off, source or update entries.
dir empty
expect empty 1 ""
dir nothing-fits
echo 'deb-src http://src.mirror.invalid/debian bookworm main' >"$root/nothing-fits/sources.list"
echo 'deb http://security.mirror.invalid/debian-security bookworm-security main' \
  >>"$root/nothing-fits/sources.list"
printf 'Types: deb\nURIs: http://off.mirror.invalid/debian\nSuites: bookworm\nEnabled: no\n' \
  >"$root/nothing-fits/sources.list.d/off.sources"
expect nothing-fits 1 ""
if ! grep -q "no enabled \"deb\" source in $root/nothing-fits/sources.list" "$root/nothing-fits.err"; then
  echo "FAIL nothing-fits: the message does not say where it looked"
  failures=$((failures + 1))
fi

[ "$failures" = 0 ] || { echo "$failures failures"; exit 1; }
echo "apt-mirror: all cases pass"
