#!/bin/bash
# The run records of the real Agedrop.exe under Wine: a delete run is
# recorded, --undo puts its files back with their bytes and times (and the
# directories it needs), --purge of an aged run empties from the Recycle Bin
# what that run moved and nothing else. Wine's Recycle Bin asks "Are you sure"
# before it erases an item, and can ask only with a display: the purge that
# must act runs under Xvfb, where Agedrop answers the question itself.
#   records_end_to_end.sh path/to/Agedrop.exe
set -u
exe=$1
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
export WINEDEBUG=-all TZ=UTC LANG=C.UTF-8
export WINEPREFIX=${WINEPREFIX:-$(dirname "$exe")/wineprefix}
unset DISPLAY
new_wine_session() { "$wineserver" -k 2>/dev/null; "$wineserver" -w 2>/dev/null; }
new_wine_session
scratch=$(mktemp -d /tmp/agedrop-records-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
# Wine's Recycle Bin is the FreeDesktop home trash, used only when it exists.
export XDG_DATA_HOME=$scratch/data
trash=$XDG_DATA_HOME/Trash
mkdir -p "$trash/files" "$trash/info" "$scratch/start"
# The record store, %LOCALAPPDATA%\Agedrop\runs, in the test's own prefix.
runs=$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Agedrop/runs
rm -rf "$runs"
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_eq() { [ "$2" == "$3" ] || fail "$1: expected [$2], got [$3]"; }
agedrop() { (cd "$scratch/start" && "$wine" "$exe" "$@"); }
newest_run() { ls -t "$runs" 2>/dev/null | head -n 1; }
in_trash() { ls "$trash/files" | sort | tr '\n' ' '; }

echo "== a delete run is recorded"
tree=$scratch/tree
mkdir -p "$tree/sub"
echo one >"$tree/a.txt"
echo two >"$tree/sub/b.txt"
touch -d '2020-01-15 09:30:00' "$tree/a.txt" "$tree/sub/b.txt"
agedrop 'Z:'"${tree//\//\\}" 30 -r
expect_eq "delete run's exit status" 0 $?
run=$(newest_run)
[ -n "$run" ] || fail "no record in $runs"
expect_eq "files recorded" 2 "$(grep -c '^file ' "$runs/$run" 2>/dev/null)"
agedrop --runs
expect_eq "--runs exit status" 0 $?

echo "== --undo puts the files back"
agedrop --undo "$run" -n
expect_eq "--undo -n exit status" 0 $?
expect_eq "trash after --undo -n" "a.txt b.txt " "$(in_trash)"
rmdir "$tree/sub"
agedrop --undo "$run"
expect_eq "--undo exit status" 0 $?
for file in a.txt:one sub/b.txt:two; do
  expect_eq "${file%%:*} restored" "${file#*:}" "$(cat "$tree/${file%%:*}" 2>/dev/null)"
  expect_eq "${file%%:*}'s time" "2020-01-15 09:30:00" \
    "$(date -u -d "@$(stat -c %Y "$tree/${file%%:*}" 2>/dev/null)" '+%F %T')"
done
expect_eq "trash after --undo" "" "$(in_trash)"

echo "== --purge of an aged run"
rm -rf "${tree:?}"/*
mkdir -p "$scratch/other"
echo mine >"$tree/c.txt"
echo theirs >"$scratch/other/c.txt"
touch -d 2020-01-01 "$tree/c.txt" "$scratch/other/c.txt"
agedrop 'Z:'"${tree//\//\\}" 30
aged=$(newest_run)
# Started two months ago, as far as its record says.
sed -i -e "s/^start \([0-9]*\) [0-9-]*T/start \1 $(date -u -d '-60 days' +%F)T/" "$runs/$aged"
sleep 1  # a newer record, for the run that must stay
agedrop 'Z:'"${scratch//\//\\}\\other" 30
expect_eq "trash before --purge" "c.txt c.txt-" "$(in_trash | sed -e 's/-[0-9a-f]* $/-/')"
# Without a display the bin cannot ask, and erases nothing: a failure, with
# every item left whole.
agedrop --purge 30
expect_eq "--purge exit status without a display" 1 $?
expect_eq "trash after a purge without a display" 2 "$(ls "$trash/files" | wc -l)"
new_wine_session
# With a display the result shows in a message box, dismissed here once it
# is up; Wine's trace holds its text.
xvfb-run -a bash -c '
  cd "$0" && WINEDEBUG=trace+msgbox "$1" "$2" --purge 30 2>"$0/trace" & pid=$!
  window=$(timeout 60 xdotool search --sync --name "^Agedrop$" | head -n 1)
  xdotool windowfocus "$window"; xdotool key --window "$window" Return
  wait $pid' "$scratch/start" "$wine" "$exe"
expect_eq "--purge exit status" 0 $?
grep -q 'MSGBOX_OnInit L"agedrop: 1 run older than 30 days: 1 file' "$scratch/start/trace" ||
  fail "the purge's message box: $(grep -m 1 MSGBOX_OnInit "$scratch/start/trace")"
new_wine_session
expect_eq "trash after --purge" 1 "$(ls "$trash/files" | wc -l)"
grep -q "^Path=$scratch/other/c.txt$" "$trash"/info/* || fail "the other run's item was erased"
[ -e "$runs/$aged" ] && fail "the purged run's record is still there"
[ -e "$runs/$(newest_run)" ] || fail "the other run's record is gone"

echo "== a sweep of the records' own directory moves none of them"
before=$(ls "$runs")
agedrop 'C:\users\'"$(id -un)"'\AppData\Local\Agedrop' -1 -r
expect_eq "sweep's exit status" 0 $?
expect_eq "records after the sweep" "$before" "$(ls "$runs")"

echo "== undo and purge act only on the item they can tell apart"
# A command whose result shows in a message box, under Xvfb: its text, from
# Wine's trace, in $shown; its exit status returned.
with_display() {
  new_wine_session
  rm -f "$scratch/start/trace"
  xvfb-run -a bash -c '
    cd "$0" && WINEDEBUG=trace+msgbox "$1" "$2" "${@:3}" 2>"$0/trace" & pid=$!
    window=$(timeout 60 xdotool search --sync --name "^Agedrop$" | head -n 1)
    xdotool windowfocus "$window"; xdotool key --window "$window" Return
    wait $pid' "$scratch/start" "$wine" "$exe" "$@"
  local status=$?
  shown=$(grep -m 1 -o 'MSGBOX_OnInit L".*' "$scratch/start/trace" | sed -e 's/^MSGBOX_OnInit //')
  new_wine_session
  return $status
}
# The same answer from the command and from its -n: each file refused, the
# summary, the status. (-n alone lists the files it would act on.)
unlisted() {
  sed -e 's/^L"//; s/"$//; s/\\r\\n/\n/g' <<<"$shown" | grep -v '  [0-9]* bytes$' | tr '\n' '|'
}
expect_same_as_dry_run() {
  local dry_status real_status dry
  with_display "$@" -n
  dry_status=$?
  dry=$(unlisted | sed -e 's/ would be restored/ restored/; s/ would be freed/ freed/')
  with_display "$@"
  real_status=$?
  expect_eq "$* -n status as the real one" "$real_status" "$dry_status"
  expect_eq "$* -n as the real one" "$(unlisted)" "$dry"
}
# Two deletes in one minute: the bin shows the same "Date deleted".
same_minute() { [ "$(date +%-S)" -lt 40 ] || sleep $((61 - $(date +%-S))); }
tree_dos='Z:'"${tree//\//\\}"
rm -rf "${tree:?}"/* "${trash:?}"/files/* "$trash"/info/*
same_minute
echo mine >"$tree/c.txt"
touch -d 2020-01-01 "$tree/c.txt"
agedrop "$tree_dos" 30
alike=$(newest_run)
# Put back by hand, changed, and deleted again through the shell.
mv "$trash/files/c.txt" "$tree/c.txt" && rm "$trash"/info/c.txt*.trashinfo
echo "hers, changed" >"$tree/c.txt"
agedrop "$tree_dos" -1
expect_eq "her item in the bin" "c.txt " "$(in_trash)"
expect_same_as_dry_run --undo "$alike"
[ -e "$tree/c.txt" ] && fail "--undo put her item back: $(cat "$tree/c.txt")"
grep -q 'undo(.*c\.txt): no longer in the trash' <<<"$shown" ||
  fail "--undo's answer: $shown"
sed -i -e "s/^start \([0-9]*\) [0-9-]*T/start \1 $(date -u -d '-60 days' +%F)T/" "$runs/$alike"
expect_same_as_dry_run --purge 30
expect_eq "her item after --purge" "c.txt " "$(in_trash)"
grep -q ': 0 files, 0 bytes freed' <<<"$shown" || fail "--purge's answer: $shown"

# Both items in the bin: neither is taken for the run's, by -n either.
rm -rf "${tree:?}"/* "${trash:?}"/files/* "$trash"/info/*
same_minute
echo mine >"$tree/c.txt"
touch -d 2020-01-01 "$tree/c.txt"
agedrop "$tree_dos" 30
both=$(newest_run)
echo hers >"$tree/c.txt"
touch -d 2020-01-01 "$tree/c.txt"
agedrop "$tree_dos" 30
expect_eq "both items in the bin" 2 "$(ls "$trash/files" | wc -l)"
expect_same_as_dry_run --undo "$both"
grep -q 'several items of the Recycle Bin alike' <<<"$shown" || fail "--undo's answer: $shown"
sed -i -e "s/^start \([0-9]*\) [0-9-]*T/start \1 $(date -u -d '-60 days' +%F)T/" "$runs/$both"
expect_same_as_dry_run --purge 30
grep -q 'several items of the Recycle Bin alike' <<<"$shown" || fail "--purge's answer: $shown"
expect_eq "both items after --purge" 2 "$(ls "$trash/files" | wc -l)"
[ -e "$tree/c.txt" ] && fail "--undo put an item back"

new_wine_session
if [ $failures -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "all Windows run record checks passed"
