#!/bin/bash
# The manual page reads cleanly, the Debian package carries the binary and
# the page with sound metadata, passes lintian without an error or warning,
# and runs once installed, and the examples it ships work.
#   check-package.sh BUILD_DIR SOURCE_DIR
set -u
build=$1
source=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
work=$(mktemp -d /tmp/agedrop-package-XXXXXX)
trap 'rm -rf "$work"' EXIT

warnings=$(groff -ww -man -Tutf8 -z "$source/doc/agedrop.1" 2>&1)
[ -z "$warnings" ] || fail "groff warns about the manual page: $warnings"
man --warnings -l "$source/doc/agedrop.1" >/dev/null 2>"$work/man.err" || fail "man cannot show the page"
[ -s "$work/man.err" ] && fail "man warns: $(cat "$work/man.err")"

(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null) || fail "cpack failed"
deb=$(ls "$work"/out/agedrop_3.0.0_*.deb 2>/dev/null | head -n 1)
if [ -z "$deb" ]; then
  fail "no package built"
else
  info=$(dpkg-deb -f "$deb" Package Version Architecture Depends Section)
  for field in "Package: agedrop" "Version: 3.0.0" "Architecture: amd64" "Section: utils" "Depends: libc6"; do
    grep -qF "$field" <<<"$info" || fail "package field missing: $field"
  done
  contents=$(dpkg-deb -c "$deb")
  grep -q '\./usr/bin/agedrop$' <<<"$contents" || fail "no /usr/bin/agedrop in the package"
  grep -q '\./usr/share/man/man1/agedrop\.1\.gz$' <<<"$contents" || fail "no manual page in the package"
  grep -q '\./usr/share/bash-completion/completions/agedrop$' <<<"$contents" ||
    fail "no bash completion in the package"
  # The units installed, none enabled (no link under /etc/systemd, no script
  # that would make one); the example job a conffile; the logs' directory.
  for path in lib/systemd/system/agedrop.service lib/systemd/system/agedrop.timer \
    etc/agedrop.d/example.conf; do
    grep -q "\./$path\$" <<<"$contents" || fail "no /$path in the package"
  done
  grep -q '^drwxr-x--- root/root .* \./var/log/agedrop/$' <<<"$contents" ||
    fail "no /var/log/agedrop, 0750, in the package"
  grep -q '\./etc/systemd/' <<<"$contents" && fail "the package enables a unit"
  dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -qE 'postinst|preinst' && fail "maintainer scripts"
  [ "$(dpkg-deb -I "$deb" conffiles 2>&1)" == /etc/agedrop.d/example.conf ] ||
    fail "conffiles: $(dpkg-deb -I "$deb" conffiles 2>&1)"
  if command -v lintian >/dev/null; then
    # --allow-root: the tests may run as root; lintian only warns about it.
    linted=$(lintian --allow-root --fail-on error,warning "$deb" 2>&1)
    status=$?
    if [ $status -ne 0 ] || grep -q '^[EW]: ' <<<"$linted"; then
      fail "lintian (exit status $status): $linted"
    fi
  else
    fail "lintian is not installed (scripts/install-deps test)"
  fi
  dpkg-deb -x "$deb" "$work/root"
  mkdir -p "$work/run"
  out=$(cd "$work/run" && "$work/root/usr/bin/agedrop" --help)
  [ $? -eq 0 ] || fail "installed binary: --help failed"
  [ "$(head -n 1 <<<"$out")" == "Version 3.0.0" ] || fail "installed binary: unexpected help: $out"
  mkdir -p "$work/tree" && touch -d '100 days ago' "$work/tree/old"
  (cd "$work/run" && XDG_DATA_HOME="$work/data" "$work/root/usr/bin/agedrop" "$work/tree" 30 -n) ||
    fail "installed binary: report-only run failed"
  grep -q "Number of files eligible for deletion: 1" "$work/run/agedrop.log" || fail "installed binary: log"
fi

# The packaged completion, as bash calls it: "WORDS..." -> what it offers,
# its choices joined by commas.
completion=$work/root/usr/share/bash-completion/completions/agedrop
mkdir -p "$work/state/agedrop/runs" "$work/dirs/alpha" "$work/dirs/with blank"
touch "$work/state/agedrop/runs/20261216-033000" "$work/state/agedrop/runs/purged.log"
while IFS='|' read -r words expected; do
  offered=$(cd "$work/dirs" && XDG_STATE_HOME="$work/state" bash -c '
    source "$0" || exit 1
    eval "COMP_WORDS=(agedrop $1)"; COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _agedrop; IFS=,; printf "%s\n" "${COMPREPLY[*]}"' "$completion" "$words" 2>&1)
  [ "$offered" == "$expected" ] || fail "completion of '$words': '$offered', not '$expected'"
done <<'CASES'
--u|--undo
--undo ""|20261216-033000,-n
--purge 30 ""|-n
--runs ""|--json
--json --k|--keep-newest
--age-by = ne|newest
--exclude x a|alpha
--json w|with blank
a 30 ""|-r,-n
--metrics m.prom --jo|--jobs
--jobs w|with blank
--jobs a ""|
CASES

examples=$work/root/usr/share/doc/agedrop/examples
units=$work/root/lib/systemd/system
# The units name the installed binary, as the prefix installed to gives it:
# /usr/bin for the package, /usr/local/bin for an install there.
DESTDIR=$work/local cmake --install "$build" --prefix /usr/local >/dev/null || fail "install to /usr/local"
for unit in "$units/agedrop.service" "$examples/agedrop-tmp.service" \
  "$work/local/usr/local/lib/systemd/system/agedrop.service" \
  "$work/local/usr/local/share/doc/agedrop/examples/agedrop-tmp.service"; do
  case $unit in
    "$work/local"/*) bindir=/usr/local/bin jobs=/usr/local/etc/agedrop.d ;;
    *) bindir=/usr/bin jobs=/etc/agedrop.d ;;
  esac
  named=$(grep -o '[^ =]*/bin/agedrop\b' "$unit" | sort -u)
  [ "$named" == "$bindir/agedrop" ] || fail "$unit runs '$named', not $bindir/agedrop"
  case $unit in
    */agedrop.service)
      [ "$(grep -o -- "--jobs $jobs;" "$unit" | wc -l)" -eq 2 ] || fail "$unit: not --jobs $jobs"
      ;;
  esac
done
[ -f "$work/local/usr/local/etc/agedrop.d/example.conf" ] || fail "no example job under /usr/local/etc"

if command -v systemd-analyze >/dev/null; then
  # verify checks the command it names: point it at the packaged binary.
  mkdir -p "$work/units" "$work/user-units"
  cp "$units/agedrop.service" "$units/agedrop.timer" "$work/units/"
  cp "$examples"/agedrop-tmp.service "$examples"/agedrop-tmp.timer "$work/user-units/"
  sed -i "s|/usr/bin/agedrop|$work/root/usr/bin/agedrop|g" "$work/units/agedrop.service" \
    "$work/user-units/agedrop-tmp.service"
  verified=$(cd "$work/units" && MANPATH="$work/root/usr/share/man" \
    systemd-analyze verify ./agedrop.timer ./agedrop.service 2>&1)
  [ -z "$verified" ] || fail "systemd-analyze verify (system): $verified"
  mkdir -m 700 "$work/runtime"
  verified=$(cd "$work/user-units" && XDG_RUNTIME_DIR="$work/runtime" MANPATH="$work/root/usr/share/man" \
    systemd-analyze verify --user ./agedrop-tmp.timer ./agedrop-tmp.service 2>&1)
  [ -z "$verified" ] || fail "systemd-analyze verify (user): $verified"
else
  echo "(systemd-analyze not here: units not verified)"
fi

# Only root can hand the directories to root.
if command -v systemd-tmpfiles >/dev/null && [ "$(id -u)" -eq 0 ]; then
  mkdir "$work/boot"
  systemd-tmpfiles --create --root="$work/boot" "$examples/agedrop.conf" ||
    fail "systemd-tmpfiles rejects the example"
  made=$(stat -c '%a %U' "$work/boot/tmp/.Trash" "$work/boot/tmp/.Trash/0" 2>&1)
  [ "$made" == $'1777 root\n700 root' ] || fail "tmpfiles example made: $made"
else
  echo "(not root or no systemd-tmpfiles: tmpfiles example not tried)"
fi

if [ $failures -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "package checks passed"
