#!/bin/bash
# The RPM, built by cpack from the install rules the Debian package uses:
# its contents and scriptlets, rpmlint, and an install into a scratch root
# that runs, then a removal that leaves the root as it was.
#   check-rpm.sh BUILD_DIR SOURCE_DIR
set -u
build=$1
source=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
work=$(mktemp -d /tmp/agedrop-rpm-XXXXXX)
trap 'rm -rf "$work"' EXIT
# Debian's rpm keeps its database in the home, and warns on every change
# unless told that it is meant: a database of the test's own, in the
# scratch root for what is installed there.
query() { rpm --dbpath "$work/rpmdb" "$@"; }

# rpmbuild and rpmlint too would make a database in the home.
(cd "$build" && HOME=$work cpack -G RPM -B "$work/out" >"$work/cpack.log" 2>&1) || fail "cpack failed: $(cat "$work/cpack.log")"
rpm=$(find "$work/out" -maxdepth 1 -name 'agedrop-3.0.0-1.*.rpm' 2>/dev/null | head -n 1)
if [ -z "$rpm" ]; then
  fail "no package built"
  echo "$failures failure(s)"
  exit 1
fi

# Path and mode of every file, and the flags rpm keeps for each.
listed=$(query -qp --queryformat '[%{FILEMODES:perms} %{FILENAMES} %{FILEFLAGS:fflags}\n]' "$rpm")
for path in /usr/bin/agedrop /usr/share/man/man1/agedrop.1.gz \
  /usr/share/bash-completion/completions/agedrop /usr/share/agedrop/agedrop.rules.yml \
  /usr/lib/systemd/system/agedrop.service /usr/lib/systemd/system/agedrop.timer \
  /usr/share/doc/agedrop/copyright /usr/share/doc/agedrop/examples/agedrop-tmp.timer; do
  grep -q "^-\S* $path " <<<"$listed" || fail "no $path in the package"
done
grep -qx -- '-rw-r--r-- /etc/agedrop.d/example.conf cn' <<<"$listed" ||
  fail "the example is not %config(noreplace): $(grep example <<<"$listed")"
grep -qx 'drwxr-x--- /var/log/agedrop ' <<<"$listed" || fail "no /var/log/agedrop, 0750, in the package"
# Directories of the system are the system's; nothing enabled, nothing for lintian.
for system in /usr/share/man/man1 /usr/lib/systemd/system /usr/share/bash-completion/completions /var/log; do
  grep -q "^d\S* $system " <<<"$listed" && fail "the package holds $system"
done
grep -qE '^\S+ (/etc/systemd|/lib|/usr/share/lintian)/' <<<"$listed" && fail "enabled units, /lib or lintian's files"

# The rpmlint warnings left, each for a reason:
#   no-manual-page-for-binary: rpmlint 2.4 compares the binary's name with
#     the section of each manual page, not its name;
#   log-files-without-logrotate: each run rewrites its job file's log;
#   invalid-license: rpmlint's default list of licenses is empty.
linted=$(HOME=$work rpmlint -c "$source/contrib/rpm/rpmlint.toml" "$rpm" 2>&1)
status=$?
unexpected=$(grep -E '^agedrop\S*: [EW]: ' <<<"$linted" |
  grep -vE ': W: (no-manual-page-for-binary agedrop|log-files-without-logrotate|invalid-license MIT)')
if [ $status -ne 0 ] || [ -n "$unexpected" ]; then
  fail "rpmlint (exit status $status): $linted"
fi

# A scratch root with a shell for the scriptlets, and a systemctl that
# writes down what it was asked, as if systemd ran there.
root=$work/root
mkdir -p "$root/bin" "$root/usr/bin" "$root/run/systemd/system" "$root/tmp" "$root/dev"
mknod -m 666 "$root/dev/null" c 1 3
cp /bin/dash "$root/bin/sh"
for library in $(ldd /bin/dash | grep -o '/[^ ]*'); do
  mkdir -p "$root$(dirname "$library")" && cp "$library" "$root$library"
done
printf '#!/bin/sh\necho "$*" >>/tmp/systemctl.log\n' >"$root/usr/bin/systemctl"
chmod 755 "$root/usr/bin/systemctl"
rpm --root "$root" --dbpath /var/lib/rpm --initdb
in_root() { rpm --root "$root" --dbpath /var/lib/rpm --force-debian "$@"; }
before=$(cd "$root" && find . ! -path './var/lib/rpm*' ! -path ./tmp/systemctl.log | sort)

in_root -i --nodeps "$rpm" >"$work/install.log" 2>&1 || fail "rpm -i: $(cat "$work/install.log")"
[ -s "$work/install.log" ] && fail "rpm -i says: $(cat "$work/install.log")"
[ "$(in_root -q agedrop)" == "agedrop-3.0.0-1.$(uname -m)" ] || fail "not installed"
[ "$(cat "$root/tmp/systemctl.log" 2>&1)" == "--no-reload preset agedrop.service agedrop.timer" ] ||
  fail "after the install, systemctl was asked: $(cat "$root/tmp/systemctl.log" 2>&1)"
[ -e "$root/etc/systemd" ] && fail "the install enabled a unit"
: >"$root/tmp/systemctl.log"

# The service runs the packaged binary on the system's jobs.
service=$root/usr/lib/systemd/system/agedrop.service
if [ "$(grep -o '[^ =]*/bin/agedrop\b' "$service" | sort -u)" != /usr/bin/agedrop ] ||
  [ "$(grep -o -- '--jobs /etc/agedrop.d;' "$service" | wc -l)" -ne 2 ]; then
  fail "agedrop.service: $(grep ExecStart "$service")"
fi

agedrop=$root/usr/bin/agedrop
[ "$("$agedrop" --version 2>&1)" == "agedrop 3.0.0" ] || fail "installed --version: $("$agedrop" --version 2>&1)"
# A report-only job, and the packaged example beside it: its lines are comments.
mkdir -p "$work/jobs" "$work/swept" "$work/jobs-run"
touch -d '100 days ago' "$work/swept/old"
printf '%s 30 -n\n' "$work/swept" >"$work/jobs/one.conf"
cp "$root/etc/agedrop.d/example.conf" "$work/jobs/"
chmod 755 "$work/jobs" && chmod 644 "$work/jobs"/*.conf
ran=$(cd "$work/jobs-run" && XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state" \
  "$agedrop" --jobs "$work/jobs" 2>&1) || fail "installed --jobs run failed: $ran"
grep -q '^jobs(one.conf:1): exit 0, 1 file eligible$' <<<"$ran" || fail "installed --jobs run: $ran"
[ -e "$work/swept/old" ] || fail "the report-only job moved the file"
grep -q "Number of files eligible for deletion: 1" "$work/jobs-run/one.log" || fail "no log of the job"

in_root -e agedrop >"$work/erase.log" 2>&1 || fail "rpm -e: $(cat "$work/erase.log")"
[ "$(cat "$root/tmp/systemctl.log" 2>&1)" == $'--no-reload disable --now agedrop.timer agedrop.service\ndaemon-reload' ] ||
  fail "at the removal, systemctl was asked: $(cat "$root/tmp/systemctl.log" 2>&1)"
# rpm leaves the parents it made for the package's files, as a system has them.
after=$(cd "$root" && find . ! -path './var/lib/rpm*' ! -path ./tmp/systemctl.log ! -type d | sort)
left=$(comm -13 <(echo "$before") <(echo "$after"))
[ -z "$left" ] || fail "left after rpm -e: $left"
while read -r _ path _; do
  [ -e "$root$path" ] || [ -L "$root$path" ] && fail "left after rpm -e: $path"
done <<<"$listed"
in_root -q agedrop >/dev/null 2>&1 && fail "still in rpm's database"

if [ $failures -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "rpm checks passed"
