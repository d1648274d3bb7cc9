#!/usr/bin/env bash
# Writes src/app/startup-functions.txt: the program's own functions that run from its start until
# the main shell stands after the PIN, with the ten-year practice open, sorted by name (so that
# a new list differs from the old one only where the start does). The release tree links them next to each other (cmake/StartupOrder.cmake), so
# the pages of code a start maps hold little else. Run it again after larger changes to what the
# start does; a stale list costs memory, never correctness.
# Needs the release tree (`cmake --build build --target tiderest-zizoz tz_database_bench`),
# valgrind, Xvfb and xdotool.
#   scripts/startup-order.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
. scripts/xsession.sh
xsessionStart startup-order valgrind callgrind_control strip

# Valgrind cannot read clang's newer debug information; the symbol table is all it needs here.
strip --strip-debug -o "$work/tiderest-zizoz" "$build/src/app/tiderest-zizoz"
home=$work/home
mkdir -p "$home/Documents/TiderestZizoz"
"$build/bench/tz_database_bench" --write-practice "$home/Documents/TiderestZizoz/sand_therapy.db" >/dev/null

QT_LOGGING_RULES="*.debug=false;tz.app.debug=true" inHome "$home" \
  valgrind --tool=callgrind --demangle=no --compress-strings=no --compress-pos=no \
  --callgrind-out-file="$work/profile.%p" "$work/tiderest-zizoz" >"$work/log" 2>&1 &
app=$!
pids+=($app)

waitFor() { # what, seconds, command...
  local what=$1 seconds=$2
  shift 2
  for _ in $(seq 1 $((seconds * 2))); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.5
  done
  echo "startup-order: no $what" >&2
  exit 1
}
waitFor window 300 xdotool search --onlyvisible --name "Tiderest Zizoz"
sleep 5
window=$(xdotool search --onlyvisible --name "Tiderest Zizoz" | head -1)
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool type --delay 300 --window "$window" 4719
waitFor "main shell" 300 grep -q "MainShell: tab 0" "$work/log"
# The agenda, the card file and the worker's release after its last request, under valgrind's pace.
sleep 40
callgrind_control -d "$app" >/dev/null
waitFor profile 60 sh -c "ls '$work'/profile.$app.* 2>/dev/null | grep -q ."

# Every function of the program's own file that the profile names (callgrind's own entries, such as
# "(below main)", aside), once.
awk -v self="$work/tiderest-zizoz" '
  /^ob=/ { ob = substr($0, 4); cob = ""; next }
  /^cob=/ { cob = substr($0, 5); next }
  /^fn=0x/ || /^cfn=0x/ { next }
  /^fn=/ { if (ob == self && !seen[substr($0, 4)]++) print substr($0, 4); cob = ""; next }
  /^cfn=/ { o = cob != "" ? cob : ob; if (o == self && !seen[substr($0, 5)]++) print substr($0, 5); cob = ""; next }
' "$work"/profile."$app".* | grep -v ' ' | LC_ALL=C sort -u >"$work/functions"
count=$(wc -l <"$work/functions")
[ "$count" -gt 100 ] || { echo "startup-order: only $count functions seen" >&2; exit 1; }
mv "$work/functions" src/app/startup-functions.txt
echo "startup-order: $count functions in src/app/startup-functions.txt"
