#!/bin/bash
# The manual page reads cleanly, the Debian package carries the binary and
# the page with sound metadata, passes lintian without an error or warning,
# and runs once installed, a real node exporter serves the metrics of its
# jobs, and the examples it ships work.
#   check-package.sh BUILD_DIR SOURCE_DIR
set -u
build=$1
source=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
work=$(mktemp -d /tmp/agedrop-package-XXXXXX)
exporter=""
trap '[ -z "$exporter" ] || { kill "$exporter"; wait "$exporter"; }; rm -rf "$work"' EXIT

warnings=$(groff -ww -man -Tutf8 -z "$source/doc/agedrop.1" 2>&1)
[ -z "$warnings" ] || fail "groff warns about the manual page: $warnings"
man --warnings -l "$source/doc/agedrop.1" >/dev/null 2>"$work/man.err" || fail "man cannot show the page"
[ -s "$work/man.err" ] && fail "man warns: $(cat "$work/man.err")"

(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null) || fail "cpack failed"
deb=$(ls "$work"/out/agedrop_3.0.0_*.deb 2>/dev/null | head -n 1)
if [ -z "$deb" ]; then
  fail "no package built"
else
  info=$(dpkg-deb -f "$deb" Package Version Architecture Depends Section Recommends)
  for field in "Package: agedrop" "Version: 3.0.0" "Architecture: amd64" "Section: utils" "Depends: libc6" \
    "Recommends: trash-cli, bash-completion"; do
    grep -qF "$field" <<<"$info" || fail "package field missing: $field"
  done
  contents=$(dpkg-deb -c "$deb")
  grep -q '\./usr/bin/agedrop$' <<<"$contents" || fail "no /usr/bin/agedrop in the package"
  grep -q '\./usr/share/man/man1/agedrop\.1\.gz$' <<<"$contents" || fail "no manual page in the package"
  grep -q '\./usr/share/bash-completion/completions/agedrop$' <<<"$contents" ||
    fail "no bash completion in the package"
  grep -q '\./usr/share/agedrop/agedrop\.rules\.yml$' <<<"$contents" || fail "no alerting rules in the package"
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

# Debian's node exporter, fetched once into the build tree and run from
# there: installing the package would also start a service listening on
# every interface. Prints the binary's path.
node_exporter() {
  local tools=$build/tools
  local binary=$tools/node-exporter/usr/bin/prometheus-node-exporter
  if [ ! -x "$binary" ]; then
    mkdir -p "$tools" && rm -rf "$tools"/prometheus-node-exporter_*.deb "$tools/node-exporter"*
    if ! (cd "$tools" && apt-get download -q prometheus-node-exporter) >"$work/download.log" 2>&1; then
      # Package lists that were never fetched, or are stale.
      local sudo=""
      [ "$(id -u)" -eq 0 ] || sudo=sudo
      { $sudo apt-get update -qq && (cd "$tools" && apt-get download -q prometheus-node-exporter); } \
        >>"$work/download.log" 2>&1 || { cat "$work/download.log" >&2; return 1; }
    fi
    # Unpacked beside, then renamed: an interrupted unpacking is not taken
    # for the binary next time.
    dpkg-deb -x "$tools"/prometheus-node-exporter_*.deb "$tools/node-exporter.new" &&
      mv "$tools/node-exporter.new" "$tools/node-exporter" || return 1
  fi
  echo "$binary"
}

# A jobs run's metrics, as a node exporter on the loopback serves them: a
# commented line, a report-only sweep and a sweep that moves one file, each
# series labelled with its job's line.
agedrop=$work/root/usr/bin/agedrop
if [ ! -x "$agedrop" ]; then
  fail "no packaged binary: metrics not scraped"
elif ! binary=$(node_exporter); then
  fail "cannot fetch prometheus-node-exporter (apt-get download)"
elif ! ran=$("$binary" --version 2>&1); then
  fail "prometheus-node-exporter does not run: $ran $(ldd "$binary" 2>&1 | grep 'not found')"
else
  mkdir -p "$work/textfile" "$work/jobs" "$work/swept" "$work/jobs-run"
  size=1234
  head -c $size /dev/zero >"$work/swept/old"
  touch -d '100 days ago' "$work/swept/old"
  printf '# nightly\n%s 30 -n\n%s 30\n' "$work/swept" "$work/swept" >"$work/jobs/one.conf"
  # --jobs refuses a directory or file that others may write.
  chmod 755 "$work/jobs" && chmod 644 "$work/jobs/one.conf"
  (cd "$work/jobs-run" && XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state-jobs" \
    "$agedrop" --metrics "$work/textfile/agedrop.prom" --jobs "$work/jobs" >/dev/null) ||
    fail "installed binary: --jobs run failed"
  [ -e "$work/swept/old" ] && fail "installed binary: the job did not move the old file"
  port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  "$binary" --collector.disable-defaults --collector.textfile \
    --collector.textfile.directory="$work/textfile" --web.listen-address="127.0.0.1:$port" \
    >"$work/exporter.log" 2>&1 &
  exporter=$!
  # Debian's python3, which has the Prometheus client's parser.
  checked=$(/usr/bin/python3 - "$port" $size 2>&1 <<'PY'
import sys, time, urllib.request
from prometheus_client.parser import text_string_to_metric_families

url = "http://127.0.0.1:%s/metrics" % sys.argv[1]
# Straight to the loopback, whatever proxy the environment names.
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
deadline = time.monotonic() + 5
while True:
    try:
        text = opener.open(url, timeout=1).read().decode()
        break
    except OSError as error:
        if time.monotonic() > deadline:
            sys.exit("no answer from %s: %s" % (url, error))
        time.sleep(0.1)
now = time.time()
samples = {}
for family in text_string_to_metric_families(text):
    for s in family.samples:
        samples[(s.name, tuple(sorted(s.labels.items())))] = s.value
def value(name, job=None):
    return samples.get((name, (("job", job),) if job else ()))

# Per job: files selected, files moved, bytes moved, exit status.
jobs = {"one.conf:2": (1, 0, 0, 0), "one.conf:3": (1, 1, int(sys.argv[2]), 0)}
counts = ("agedrop_files_selected", "agedrop_files_moved", "agedrop_bytes_moved",
          "agedrop_exit_status")
problems = []
names = counts + ("agedrop_last_run_timestamp_seconds", "agedrop_last_run_duration_seconds")
wanted = {(name, (("job", job),)) for job in jobs for name in names}
for name, labels in sorted(samples):
    if name.startswith("agedrop_") and (name, labels) not in wanted:
        problems.append("unexpected series %s%s" % (name, dict(labels)))
for job, values in jobs.items():
    for name, want in zip(counts, values):
        if value(name, job) != want:
            problems.append("%s{job=%s} %s, not %s" % (name, job, value(name, job), want))
    started = value("agedrop_last_run_timestamp_seconds", job)
    if started is None or not now - 60 <= started <= now + 1:
        problems.append("%s: started at %s, now is %s" % (job, started, now))
    took = value("agedrop_last_run_duration_seconds", job)
    if took is None or not 0 <= took < 60:
        problems.append("%s: took %s seconds" % (job, took))
if value("node_textfile_scrape_error") != 0:
    problems.append("node_textfile_scrape_error %s" % value("node_textfile_scrape_error"))
sys.exit("\n".join(problems) or None)
PY
  ) || fail "node exporter's metrics: $checked
$(cat "$work/exporter.log")"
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
--undo ""|20261216-033000,--only,-n
--purge 30 ""|--free,-n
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

# After --undo, only the runs that can still be undone: of two real runs of
# the packaged binary, the one undone is no longer offered.
mkdir -p "$work/undo/tree" "$work/undo/run"
for name in first second; do
  touch -d '100 days ago' "$work/undo/tree/$name"
  (cd "$work/undo/run" && XDG_DATA_HOME="$work/undo/data" XDG_STATE_HOME="$work/undo/state" \
    "$work/root/usr/bin/agedrop" "$work/undo/tree" 30 >/dev/null) || fail "run to undo failed"
done
ids=$(ls "$work/undo/state/agedrop/runs" 2>&1 | grep -v purged.log)
(cd "$work/undo/run" && XDG_DATA_HOME="$work/undo/data" XDG_STATE_HOME="$work/undo/state" \
  "$work/root/usr/bin/agedrop" --undo "$(head -n 1 <<<"$ids")" >/dev/null) || fail "--undo failed"
offered=$(XDG_STATE_HOME="$work/undo/state" bash -c '
  source "$0" || exit 1
  COMP_WORDS=(agedrop --undo ""); COMP_CWORD=2
  _agedrop; IFS=,; printf "%s\n" "${COMPREPLY[*]}"' "$completion" 2>&1)
[ "$(wc -l <<<"$ids")" -eq 2 ] && [ "$offered" == "$(tail -n 1 <<<"$ids"),--only,-n" ] ||
  fail "completion after --undo of one of '$ids': '$offered'"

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
