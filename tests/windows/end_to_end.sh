#!/bin/bash
# The real Agedrop.exe under Wine, on trees under Z:\ built here: the log line
# by line, the files left, the trash read with trash-cli, and the message
# boxes read from Wine's trace and dismissed with xdotool under Xvfb.
#   end_to_end.sh path/to/Agedrop.exe source-directory
set -u
exe=$1
source_dir=$2
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
export WINEDEBUG=-all TZ=UTC LANG=C.UTF-8
export WINEPREFIX=${WINEPREFIX:-$(dirname "$exe")/wineprefix}
unset DISPLAY  # without a display a message box returns at once
# A running Wine session keeps the display it started with: each part starts
# its own.
new_wine_session() { "$wineserver" -k 2>/dev/null; "$wineserver" -w 2>/dev/null; }
new_wine_session
scratch=$(mktemp -d /tmp/agedrop-wine-XXXXXX)
chmod 755 "$scratch"
cleanup() {
  umount "$scratch/rom" 2>/dev/null
  chmod -R u+w "$scratch" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
# Wine sends files to the home trash only when it exists; otherwise it
# deletes them outright.
export XDG_DATA_HOME=$scratch/data
mkdir -p "$XDG_DATA_HOME/Trash/files" "$XDG_DATA_HOME/Trash/info" "$scratch/start"
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_eq() {  # what expected actual
  [ "$2" == "$3" ] || fail "$1: expected [$2], got [$3]"
}
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
agedrop() { (cd "$scratch/start" && "$wine" "$exe" "$@"); }
old() { touch -d "$1" "${@:2}"; }
fresh_tree() { rm -rf "$scratch/tree"; mkdir -p "$scratch/tree"; tree=$scratch/tree; wtree=$(windows_path "$tree"); }

# The log without its header and summary lines (checked by pattern), each line
# checked to end in CR LF.
log_body() {
  local log=$scratch/start/Agedrop.log
  [ -f "$log" ] || { echo "(no log)"; return; }
  if LC_ALL=C grep -q $'[^\r]$' "$log" || [ -n "$(tail -c 2 "$log" | tr -d '\r\n')" ]; then
    echo "(a line does not end in CR LF)"
  fi
  tr -d '\r' <"$log" | sed -e '1s/^Agedrop activity log for [0-9]*\/[0-9]*\/[0-9]\{4\}  [0-9]*:[0-9][0-9]:[0-9][0-9] [AP]M$/HEADER/' \
    -e 's/^[0-9]*\/[0-9]*\/[0-9]\{4\}  [0-9]*:[0-9][0-9]:[0-9][0-9] [AP]M  Number/SUMMARY Number/'
}

echo "== delete run with -r"
fresh_tree
echo old >"$tree/old.txt"; old '2020-01-15 09:30:00' "$tree/old.txt"
echo new >"$tree/new.txt"
echo hidden >"$tree/.hidden"; old 2019-01-01 "$tree/.hidden"
echo system >"$tree/sys.txt"; old 2019-01-01 "$tree/sys.txt"
"$wine" cmd /c attrib +s "$wtree\\sys.txt"
mkdir "$tree/sub"; echo q4 >"$tree/sub/q4.doc"; old '2019-12-31 00:00:00' "$tree/sub/q4.doc"
mkdir "$tree/ro"; echo in >"$tree/ro/in.txt"; old 2019-01-01 "$tree/ro/in.txt"; chmod 555 "$tree/ro"
agedrop "$wtree" 30 -r; expect_eq "exit status" 0 $?
expected="HEADER

Files older than 30 days will be deleted

Sub-directories included in search

Begin directory: $wtree\\

Delete      : $wtree\\old.txt
Compare date: 1/15/2020 9:30:00 AM

Begin directory: $wtree\\sub\\

Delete      : $wtree\\sub\\q4.doc
Compare date: 12/31/2019

End directory: $wtree\\sub\\

End directory: $wtree\\


SUMMARY Number of files deleted: 2
"
expect_eq "log" "$expected" "$(log_body)
"
for kept in new.txt .hidden sys.txt ro/in.txt; do [ -f "$tree/$kept" ] || fail "$kept was touched"; done
for gone in old.txt sub/q4.doc; do [ -e "$tree/$gone" ] && fail "$gone is still there"; done
listed=$(trash-list 2>/dev/null)
for gone in old.txt sub/q4.doc; do
  grep -qF " $tree/$gone" <<<"$listed" || fail "$gone not in the trash: $listed"
done

echo "== report-only run"
fresh_tree
echo old >"$tree/old.txt"; old '2020-01-15 13:05:09' "$tree/old.txt"
agedrop "$wtree" 30 -N; expect_eq "exit status" 0 $?
expected="HEADER

Files older than 30 days will be deleted

Non-update, files will not be deleted

Begin directory: $wtree\\

Eligible for deletion: $wtree\\old.txt
Compare date: 1/15/2020 1:05:09 PM

End directory: $wtree\\


SUMMARY Number of files eligible for deletion: 1
"
expect_eq "log" "$expected" "$(log_body)
"
[ -f "$tree/old.txt" ] || fail "report-only run moved a file"

echo "== a past year's summer time by that year's rule"
# 1 April 2006, 12:00 UTC: New York's summer time began on 2 April that
# year (today's rule: in March), so 7:00; 27 October, still summer time.
fresh_tree
echo a >"$tree/april.txt"; touch -d @1143892800 "$tree/april.txt"
echo o >"$tree/october.txt"; touch -d @1162000000 "$tree/october.txt"
new_wine_session
TZ=America/New_York agedrop "$wtree" 30 -N; expect_eq "exit status" 0 $?
new_wine_session
log_dates=$(log_body | grep '^Compare date' | sort)
expect_eq "dates" "Compare date: 10/27/2006 9:46:40 PM
Compare date: 4/1/2006 7:00:00 AM" "$log_dates"

echo "== --json to a redirected standard output"
fresh_tree
echo old >"$tree/old.txt"; old 2020-01-15 "$tree/old.txt"
agedrop --json "$wtree" 30 -N >"$scratch/run.json"; expect_eq "exit status" 0 $?
grep -q $'^{"run":null,"start_directory":".*"days":30,.*"files_selected":1,"files_moved":0,.*}\r$' \
  "$scratch/run.json" || fail "--json to a file: $(cat "$scratch/run.json")"
piped=$(agedrop --json "$wtree" 30 -N | tr -d '\r')
grep -q '^{"run":null,.*"files_selected":1,.*}$' <<<"$piped" || fail "--json to a pipe: $piped"
[ "$(wc -l <<<"$piped")" -eq 1 ] || fail "--json printed more than one line: $piped"

echo "== never selects its own log"
# Started inside the swept tree, everything due: the open log is passed
# over, as on Linux, rather than refused by the shell (error 32).
fresh_tree
mkdir "$tree/Sub"
echo today >"$tree/today.txt"
(cd "$tree/Sub" && "$wine" "$exe" "$wtree" -1 -r); expect_eq "exit status" 0 $?
logged=$(tr -d '\r' <"$tree/Sub/Agedrop.log")
grep -qi 'agedrop.log$' <<<"$logged" && fail "the run selected its own log: $logged"
grep -q "Number of files deleted: 1$" <<<"$logged" || fail "today.txt not deleted: $logged"
[ -e "$tree/today.txt" ] && fail "today.txt is still there"

echo "== names the ANSI code page cannot express"
fresh_tree
for name in 'ā.txt' '中.txt'; do echo "$name" >"$tree/$name"; old 2020-01-15 "$tree/$name"; done
# "ā" shows as its look-alike "a", "中" as "?", a wildcard matching "x".
echo neighbour >"$tree/a.txt"
echo neighbour >"$tree/x.txt"
agedrop "$wtree" 30; expect_eq "exit status" 0 $?
for kept in a.txt x.txt; do expect_eq "neighbour $kept" neighbour "$(cat "$tree/$kept" 2>/dev/null)"; done
for name in 'ā.txt' '中.txt'; do
  [ -e "$tree/$name" ] && fail "$name is still there"
  [ "$(cat "$XDG_DATA_HOME/Trash/files/$name" 2>/dev/null)" == "$name" ] || fail "$name is not in the trash"
done

echo "== names too long for the record in a double-byte code page"
# Wine takes the ANSI code page from the locale's name (ja_JP: 932) and file
# names on disk from its character set: in Latin-1, "§" is one byte on disk but
# two in code page 932, so a name fits ext4 yet not the 260-byte record. The
# record holds the first 259 bytes, which name a neighbour: it must not move.
fresh_tree
mkdir -p "$scratch/locales"
localedef -c -i ja_JP -f ISO-8859-1 "$scratch/locales/ja_JP.ISO-8859-1" >/dev/null 2>&1
long_tail=$(printf '\xa7%.0s' $(seq 150)) cut_tail=$(printf '\xa7%.0s' $(seq 129))
echo long >"$tree/a$long_tail"; old 2020-01-15 "$tree/a$long_tail"
echo neighbour >"$tree/a$cut_tail"
# A directory too: the sweep enters it by its cut name. The neighbour is
# read-only, so the sweep never enters it itself.
mkdir "$tree/b$long_tail" "$tree/b$cut_tail"
echo long >"$tree/b$long_tail/in.txt"; echo neighbour >"$tree/b$cut_tail/in.txt"
old 2020-01-15 "$tree/b$long_tail/in.txt" "$tree/b$cut_tail/in.txt"; chmod 555 "$tree/b$cut_tail"
new_wine_session
(cd "$scratch/start" && LOCPATH=$scratch/locales LC_ALL=ja_JP.ISO-8859-1 "$wine" "$exe" "$wtree" 30 -r)
expect_eq "exit status" 0 $?
new_wine_session
LC_ALL=C grep -q $'\x81\x98' "$scratch/start/Agedrop.log" || fail "the run did not use code page 932"
expect_eq "neighbour file" neighbour "$(cat "$tree/a$cut_tail" 2>/dev/null)"
expect_eq "neighbour directory's file" neighbour "$(cat "$tree/b$cut_tail/in.txt" 2>/dev/null)"
[ -e "$tree/a$long_tail" ] && fail "the long-named file is still there"
[ -e "$tree/b$long_tail/in.txt" ] && fail "the file in the long-named directory is still there"
expect_eq "long-named file in the trash" long "$(cat "$XDG_DATA_HOME/Trash/files/a$long_tail" 2>/dev/null)"
chmod 755 "$tree/b$cut_tail"

echo "== a delete the system refuses"
fresh_tree
mkdir -p "$scratch/ro" "$scratch/rom"
echo stays >"$scratch/ro/old.txt"; old 2020-01-15 "$scratch/ro/old.txt"
if mount --bind "$scratch/ro" "$scratch/rom" 2>/dev/null && mount -o remount,bind,ro "$scratch/rom"; then
  wrom=$(windows_path "$scratch/rom")
  agedrop "$wrom" 30; expect_eq "exit status" 1 $?
  expect_eq "last log line" "*** ERROR *** 80 retruned from SHFileOperation; processes terminated" \
    "$(tail -n 1 "$scratch/start/Agedrop.log" | tr -d '\r')"
  expect_eq "refused file" stays "$(cat "$scratch/ro/old.txt")"
  umount "$scratch/rom"
else
  echo "(skipped: cannot mount here)"
fi

echo "== a log that cannot be written"
fresh_tree
echo old >"$tree/old.txt"; old 2020-01-15 "$tree/old.txt"
rm -f "$scratch/start/Agedrop.log"; mkdir "$scratch/start/Agedrop.log"
agedrop "$wtree" 30; expect_eq "exit status" 3 $?
[ -f "$tree/old.txt" ] || fail "a file moved although the log could not be written"
rmdir "$scratch/start/Agedrop.log"
if [ "$(id -u)" -eq 0 ]; then
  # Another's log: its owner could read or change what the run writes.
  echo "another's" >"$scratch/start/Agedrop.log" && chown 65534 "$scratch/start/Agedrop.log"
  agedrop "$wtree" 30; expect_eq "exit status with another's log" 3 $?
  [ -f "$tree/old.txt" ] || fail "a file moved although the log was another's"
  expect_eq "another's log" "another's" "$(cat "$scratch/start/Agedrop.log")"
  rm -f "$scratch/start/Agedrop.log"
fi

echo "== options before the path"
# make_tree FILE...: each old, holding its name; a name ending in / is an
# empty directory; NAME=new is a file of today.
make_tree() {
  fresh_tree
  local entry
  for entry in "$@"; do
    case $entry in
      */) mkdir -p "$tree/$entry" ;;
      *=new) mkdir -p "$(dirname "$tree/${entry%=new}")"; echo "${entry%=new}" >"$tree/${entry%=new}" ;;
      *) mkdir -p "$(dirname "$tree/$entry")"; echo "$entry" >"$tree/$entry"; old 2020-01-15 "$tree/$entry" ;;
    esac
  done
}
# expect_tree LEFT...: the files still in the tree, sorted.
expect_tree() {
  expect_eq "files left" "$*" "$(cd "$tree" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ' | sed 's/ $//')"
}
logged() { tr -d '\r' <"$scratch/start/Agedrop.log" | grep -E "$1"; }
make_tree a.log a.pid sub/b.log sub/b.pid keep/c.log
agedrop --exclude 'sub/*.pid' --exclude=keep "$wtree" 30 -r; expect_eq "exit status" 0 $?
expect_tree keep/c.log sub/b.pid
expect_eq "options line" "Options: --exclude sub/*.pid --exclude keep" "$(logged '^Options')"
logged "^Begin directory: .*keep" && fail "an excluded directory was entered"
make_tree five/f1 five/f2 five/f3 five/f4 five/f5 one/only
for n in 1 2 3 4 5; do old "2020-01-0$n" "$tree/five/f$n"; done
agedrop --keep-newest 2 "$wtree" 30 -r; expect_eq "exit status" 0 $?
expect_tree five/f4 five/f5 one/only
make_tree deep/er/old deep/old empty/ mixed/old mixed/new=new
agedrop --prune-empty "$wtree" 30 -r; expect_eq "exit status" 0 $?
expect_tree mixed/new
for kept in empty mixed; do [ -d "$tree/$kept" ] || fail "$kept was removed"; done
[ -e "$tree/deep" ] && fail "the emptied directory deep is still there"
expect_eq "removed, deepest first" "Removed empty directory: $wtree\\deep\\er\\
Removed empty directory: $wtree\\deep\\" "$(logged '^Removed')"

echo "== --jobs: each line a run, a log per file, no box: its lines in jobs.txt"
fresh_tree
echo old >"$tree/old.txt"; old 2020-01-15 "$tree/old.txt"
mkdir "$tree/sub"; echo q4 >"$tree/sub/q4.doc"; old 2019-12-31 "$tree/sub/q4.doc"
rm -rf "$scratch/jobs"; mkdir -m 755 "$scratch/jobs"
# Written as a Windows editor writes them, CR LF.
printf '%s\r\n' "# nightly" "$wtree\\sub 30 -n" "$wtree 30" "$wtree soon" >"$scratch/jobs/one.conf"
printf '%s\r\n' "$wtree\\sub 30" >"$scratch/jobs/two.conf"
echo "$wtree 0" >"$scratch/jobs/notes.txt"
chmod 644 "$scratch/jobs"/*
rm -f "$scratch/start"/*.log "$scratch/start/agedrop.prom"
echo "yesterday's" >"$scratch/start/jobs.txt"
wjobs=$(windows_path "$scratch/jobs")
# run_jobs ARGS...: Agedrop under Xvfb, where a message box would show and
# hold the run until the timeout (a status of 124), its boxes traced.
run_jobs() {
  new_wine_session
  xvfb-run -a bash -c 'cd "$0" && WINEDEBUG=trace+msgbox timeout 30 "$1" "$2" "${@:3}" 2>"$0/trace"' \
    "$scratch/start" "$wine" "$exe" "$@"
  jobs_status=$?
  new_wine_session
  expect_eq "message boxes of --jobs $*" 0 "$(grep -c MSGBOX_OnInit "$scratch/start/trace")"
}
run_jobs --metrics agedrop.prom --jobs "$wjobs"
expect_eq "--jobs exit status" 2 "$jobs_status"
# Each job's line in order, a bad line's reason before its own.
expected=$(printf '%s\r\n' "jobs(one.conf:2): exit 0, 1 file eligible" \
  "jobs(one.conf:3): exit 0, 1 file moved" "jobs(one.conf:4): Invalid 'days' argument passed:" \
  "jobs(one.conf:4): days(): no number of days given: \"soon\" is not a number" "jobs(one.conf:4): exit 2, 0 files moved" "jobs(two.conf:1): exit 0, 1 file moved")
# A delete run names its record and its undo; the ids come from the clock.
expect_eq "jobs.txt" "$expected" "$(sed 's/; run [^\r]*//' "$scratch/start/jobs.txt")"
grep -qE '^jobs\(one\.conf:3\): exit 0, 1 file moved; run ([^ ,]+), undo with: agedrop --undo [^ ]+'$'\r''$' \
  "$scratch/start/jobs.txt" || fail "jobs.txt names no undo: $(cat "$scratch/start/jobs.txt")"
one=$(tr -d '\r' <"$scratch/start/one.log")
expect_eq "runs in one.log" 2 "$(grep -c '^Agedrop activity log for ' <<<"$one")"
grep -qF "Eligible for deletion: $wtree\\sub\\q4.doc" <<<"$one" || fail "one.log: $one"
grep -qF "Delete      : $wtree\\old.txt" <<<"$one" || fail "one.log: $one"
grep -qF "Delete      : $wtree\\sub\\q4.doc" "$scratch/start/two.log" || fail "two.log: $(cat "$scratch/start/two.log")"
for gone in old.txt sub/q4.doc; do [ -e "$tree/$gone" ] && fail "$gone is still there"; done
[ -e "$scratch/start/notes.log" ] && fail "a file not named *.conf was run"
grep -q '^agedrop_files_moved{job="two.conf:1"} 1$' "$scratch/start/agedrop.prom" ||
  fail "metrics: $(cat "$scratch/start/agedrop.prom")"

echo "== --jobs: a directory or a file another account may write is refused"
# Wine reads a Unix mode as an access list: o+w lets Everyone write.
chmod o+w "$scratch/jobs"
run_jobs --jobs "$wjobs"
expect_eq "--jobs over an open directory" 2 "$jobs_status"
expect_eq "jobs.txt" "jobs($wjobs): writable by Everyone" "$(tr -d '\r' <"$scratch/start/jobs.txt")"
chmod o-w "$scratch/jobs"
fresh_tree
echo old >"$tree/old.txt"; old 2020-01-15 "$tree/old.txt"
printf '%s\r\n' "$wtree 30 -n" >"$scratch/jobs/one.conf"
printf '%s\r\n' "$wtree 30" >"$scratch/jobs/two.conf"
chmod o+w "$scratch/jobs/two.conf"
run_jobs --jobs "$wjobs"
expect_eq "--jobs with an open file" 2 "$jobs_status"
expect_eq "jobs.txt" "jobs(one.conf:1): exit 0, 1 file eligible
jobs(two.conf): open($wjobs\\two.conf): writable by Everyone" "$(tr -d '\r' <"$scratch/start/jobs.txt")"
[ -e "$tree/old.txt" ] || fail "the refused file's job ran"
# A directory named with a closing "/" names its files without a second one.
run_jobs --jobs "$wjobs/"
grep -qF "jobs(two.conf): open($wjobs/two.conf): " "$scratch/start/jobs.txt" ||
  fail "jobs.txt: $(cat "$scratch/start/jobs.txt")"
if [ "$(id -u)" -eq 0 ]; then
  # Another user's file: Wine gives it an owner of no account of its own.
  chmod o-w "$scratch/jobs/two.conf" && chown 65534 "$scratch/jobs/two.conf"
  run_jobs --jobs "$wjobs"
  expect_eq "--jobs with another's file" 2 "$jobs_status"
  grep -qF "jobs(two.conf): open($wjobs\\two.conf): owned by " "$scratch/start/jobs.txt" ||
    fail "jobs.txt: $(cat "$scratch/start/jobs.txt")"
  [ -e "$tree/old.txt" ] || fail "another's file's job ran"
fi

echo "== --jobs: its own bad arguments go to jobs.txt, no box"
run_jobs --exclude '*.pid' --jobs "$wjobs"
expect_eq "--jobs with a sweep's option" 2 "$jobs_status"
expect_eq "jobs.txt" "Invalid '--jobs' arguments passed: only --metrics comes before it; give the other options on a job's line
enter Agedrop -? for more information." "$(tr -d '\r' <"$scratch/start/jobs.txt")"

echo "== --jobs: jobs.txt with a second name is left alone"
# Another account's link to a file only the task may write: emptying
# jobs.txt would empty that file.
rm -f "$scratch/start/jobs.txt"
echo "keep me" >"$scratch/kept.txt"
ln "$scratch/kept.txt" "$scratch/start/jobs.txt"
run_jobs --jobs "$wjobs"
expect_eq "the file behind a linked jobs.txt" "keep me" "$(cat "$scratch/kept.txt")"
rm -f "$scratch/start/jobs.txt" "$scratch/kept.txt"

echo "== message boxes"
# Wine traces a box's text with \r, \n and \\ escaped, cut after ~290 characters.
escaped() { sed -e 's/\\/\\\\/g' | awk 'NR > 1 { printf "\\r\\n" } { printf "%s", $0 }'; }
# show_box expected-exit-status expected-text args...: Agedrop started with
# these arguments. show_box_of is the same for any Wine command line.
show_box() { local status=$1 text=$2; shift 2; show_box_of "$status" "$text" "$exe" "$@"; }
show_box_of() {
  local status=$1 text=$2; shift 2
  rm -f "$scratch/start/Agedrop.log"
  new_wine_session
  xvfb-run -a bash -c '
    cd "$0" && WINEDEBUG=trace+msgbox "$1" "${@:2}" 2>"$0/trace" & pid=$!
    window=$(timeout 60 xdotool search --sync --name "^Agedrop$" | head -n 1)
    xdotool windowfocus "$window"; xdotool key --window "$window" Return
    wait $pid' "$scratch/start" "$wine" "$@"
  expect_eq "exit status for [$*]" "$status" $?
  local shown
  shown=$(grep -m 1 'MSGBOX_OnInit' "$scratch/start/trace" | sed -e 's/^.*MSGBOX_OnInit L"//')
  local expected
  expected=$(printf '%s' "$text" | escaped)
  if [[ $shown == *'"...' ]]; then
    shown=${shown%\"...}
    expected=${expected:0:${#shown}}
  else
    shown=${shown%\"}
  fi
  [ -n "$shown" ] || fail "no message box text for [$*]"
  expect_eq "message box for [$*]" "$expected" "$shown"
  [ -e "$scratch/start/Agedrop.log" ] && fail "a log was written for [$*]"
}
show_box 0 "$(cat "$source_dir/tests/windows/help.txt")"
show_box 0 "$(cat "$source_dir/tests/windows/help.txt")" "-?"
show_box 2 "Invalid 'days' argument passed:



enter Agedrop -? for more information." "$wtree" 4x
show_box 2 "Invalid 'path' argument passed:

Z:\\nowhere\\

enter Agedrop ? for more information." 'Z:\nowhere' 5
show_box 0 "Agedrop 3.0.0" --version
# cmd hands the program the line as typed. Only the blank after the program's
# name separates; a second one is part of the text, and " ?" asks no help.
wexe=$(windows_path "$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")")
show_box_of 0 "$(cat "$source_dir/tests/windows/help.txt")" cmd /c "$wexe ?"
show_box_of 2 "Invalid 'days' argument passed:



enter Agedrop -? for more information." cmd /c "$wexe  ?"
# Nor is " --runs" a run form: the text is read as a path and an age.
show_box_of 2 "Invalid 'days' argument passed:



enter Agedrop -? for more information." cmd /c "$wexe  --runs"

new_wine_session
if [ $failures -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "all Windows end-to-end checks passed"
