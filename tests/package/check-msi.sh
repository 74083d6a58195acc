#!/bin/bash
# The Windows installer under Wine: its folders and their access lists,
# an install with msiexec /qn, the installed program's --version and a
# --jobs run from the jobs' folder it made, and what a removal leaves.
#   check-msi.sh MSI
set -u
msi=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
wine=/usr/lib/wine/wine64
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_eq() { [ "$2" == "$3" ] || fail "$1: expected [$2], got [$3]"; }
work=$(mktemp -d /tmp/agedrop-msi-XXXXXX)
chmod 755 "$work"
# A prefix of its own, so that what the removal leaves is the installer's.
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d"
unset DISPLAY
trap '/usr/lib/wine/wineserver64 -k 2>/dev/null; rm -rf "$work"' EXIT
drive=$WINEPREFIX/drive_c
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# The folders' access lists, as Windows Installer 5 applies them at
# CreateFolders (Wine does not): owned by Administrators, nothing inherited
# from %ProgramData%, Administrators and SYSTEM alone, the folder above too.
# A user may have made C:\ProgramData\Agedrop first, a junction to a folder
# of her choice: the installer writes these lists there, and so must grant
# nobody anything.
closed='O:BAG:SYD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)'
expected=$(printf '%s\tCreateFolder\t%s\t\n' DATADIR "$closed" \
  JOBSDIR "$closed" LOGSDIR "$closed" METRICSDIR "$closed" | sort)
exported=$(msiinfo export "$msi" MsiLockPermissionsEx 2>&1 | tr -d '\r')
expect_eq "access lists' columns" $'MsiLockPermissionsEx\tLockObject\tTable\tSDDLText\tCondition' \
  "$(head -n 1 <<<"$exported")"
expect_eq "access lists" "$expected" "$(tail -n +4 <<<"$exported" | cut -f 2- | sort)"
folders=$(msiinfo export "$msi" Directory 2>&1 | tr -d '\r' | grep -E '^(DATADIR|JOBSDIR|INSTALLDIR)' | sort)
expect_eq "folders" $'DATADIR\tCommonAppDataFolder\tAgedrop\nINSTALLDIR\tProgramFiles64Folder\tAgedrop\nJOBSDIR\tDATADIR\tjobs.d' "$folders"

env WINEDLLOVERRIDES="mscoree,mshtml=;$WINEDLLOVERRIDES" "$wine" wineboot --init >/dev/null 2>&1
/usr/lib/wine/wineserver64 -w
before=$(cd "$drive" && find . | sort)
# msiexec /i|/x [MSI]: under Xvfb, in case a window opens.
msiexec() { xvfb-run -a "$wine" msiexec "$1" "${2:-$msi}" /qn >"$work/msiexec.log" 2>&1; }
installed() { [ -f "$drive/Program Files/Agedrop/Agedrop.exe" ]; }
data=$drive/ProgramData/Agedrop

# A rebuild of the same version: a product and a package of their own.
rebuilt=$work/rebuilt.msi
cp "$msi" "$rebuilt"
msibuild "$rebuilt" -q "UPDATE Property SET Value = '{0D9E3F7A-5B21-4C86-A3E4-6F1B8D2C9E70}' WHERE Property = 'ProductCode'" \
  -s "Installation Database" "Agedrop developers" "x64;1033" "{8B4A1C6E-2F9D-4E37-B05A-C1D7E3F92A48}" ||
  fail "cannot make a rebuild of the package"

# Installed, replaced by the rebuild, removed: nothing of it is left.
msiexec /i || fail "msiexec /i: $(cat "$work/msiexec.log")"
installed || fail "no C:\\Program Files\\Agedrop\\Agedrop.exe"
for folder in jobs.d logs metrics; do
  [ -d "$data/$folder" ] || fail "no C:\\ProgramData\\Agedrop\\$folder"
done
msiexec /i "$rebuilt" || fail "msiexec /i (rebuilt): $(cat "$work/msiexec.log")"
msiexec /x "$rebuilt" || fail "msiexec /x (rebuilt): $(cat "$work/msiexec.log")"
/usr/lib/wine/wineserver64 -w
left=$(comm -13 <(echo "$before") <(cd "$drive" && find . | sort) | grep -i agedrop)
[ -z "$left" ] || fail "left after msiexec /x: $left"

# Installed again, used, removed: the jobs' own files stay, nothing else.
msiexec /i || fail "msiexec /i (again): $(cat "$work/msiexec.log")"
exe=$drive/Program\ Files/Agedrop/Agedrop.exe
# --version shows a box: read from Wine's trace, then dismissed.
xvfb-run -a bash -c '
  WINEDEBUG=trace+msgbox "$1" "$2" --version 2>"$3/trace" & pid=$!
  window=$(timeout 60 xdotool search --sync --name "^Agedrop$" | head -n 1)
  xdotool windowfocus "$window"; xdotool key --window "$window" Return
  wait $pid' _ "$wine" "$exe" "$work"
expect_eq "--version exit status" 0 $?
shown=$(grep -m 1 MSGBOX_OnInit "$work/trace" | sed -e 's/^.*MSGBOX_OnInit L"//; s/"$//')
expect_eq "--version" "Agedrop 3.0.0" "$shown"

# A report-only job in the folder the installer made, run as the README's
# task runs it: from the logs' folder, the jobs' folder by default.
mkdir -p "$work/tree" && touch -d '100 days ago' "$work/tree/old.txt"
printf '%s 30 -n\r\n' "$(windows_path "$work/tree")" >"$data/jobs.d/one.conf"
chmod 644 "$data/jobs.d/one.conf"
(cd "$data/logs" && timeout 60 "$wine" "$exe" --metrics 'C:\ProgramData\Agedrop\metrics\agedrop.prom' --jobs)
expect_eq "--jobs exit status" 0 $?
expect_eq "jobs.txt" "jobs(one.conf:1): exit 0, 1 file eligible" "$(tr -d '\r' <"$data/logs/jobs.txt" 2>&1)"
grep -q 'Eligible for deletion: .*old.txt' "$data/logs/one.log" || fail "one.log: $(cat "$data/logs/one.log" 2>&1)"
grep -q '^agedrop_files_selected{job="one.conf:1"} 1$' "$data/metrics/agedrop.prom" ||
  fail "metrics: $(cat "$data/metrics/agedrop.prom" 2>&1)"
[ -e "$work/tree/old.txt" ] || fail "the report-only job moved the file"

msiexec /x || fail "msiexec /x (again): $(cat "$work/msiexec.log")"
/usr/lib/wine/wineserver64 -w
installed && fail "Agedrop.exe is still there"
left=$(comm -13 <(echo "$before") <(cd "$drive" && find . | sort) | grep -i agedrop)
expect_eq "left after msiexec /x" "./ProgramData/Agedrop
./ProgramData/Agedrop/jobs.d
./ProgramData/Agedrop/jobs.d/one.conf
./ProgramData/Agedrop/logs
./ProgramData/Agedrop/logs/jobs.txt
./ProgramData/Agedrop/logs/one.log
./ProgramData/Agedrop/metrics
./ProgramData/Agedrop/metrics/agedrop.prom" "$left"

if [ $failures -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "msi checks passed"
