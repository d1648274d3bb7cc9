#!/usr/bin/env bash
# Resident memory (VmRSS) of the program beside KeePassXC's, both started under one Xvfb and read
# 3 s after the window appears: the program fresh (its first start, the PIN screen), the program
# with the ten-year practice of tz_database_bench open (3 s after the PIN is typed), KeePassXC
# fresh. Three rounds. Needs the release tree (scripts/build.sh, then
# `cmake --build build --target tiderest-zizoz tz_database_bench`), Xvfb, xdotool and Debian's
# keepassxc (apt-get install keepassxc).
#
#   bench/memory_bench.sh [build dir]      (PRACTICE=file: that practice instead of a new one)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
app=$build/src/app/tiderest-zizoz
practiceWriter=$build/bench/tz_database_bench
. scripts/xsession.sh
xsessionStart memory_bench keepassxc

rss() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
waitWindow() { # pid, window name
  for _ in $(seq 1 300); do
    if xdotool search --onlyvisible --pid "$1" --name "$2" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  echo "memory_bench: no window \"$2\"" >&2
  return 1
}
# Starts a program in a home of its own; echoes its pid.
startIn() { # home, command...
  inHome "$@" >"$1.log" 2>&1 &
  echo $!
}
stop() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }

practice=${PRACTICE:-$work/practice.db}
[ -f "$practice" ] || "$practiceWriter" --write-practice "$practice" >/dev/null
echo "practice: $(du -k "$practice" | cut -f1) KB; machine load $(cut -d' ' -f1 /proc/loadavg)"

for round in 1 2 3; do
  pid=$(startIn "$work/fresh$round" "$app")
  waitWindow "$pid" "Tiderest Zizoz"; sleep 3
  fresh=$(rss "$pid"); stop "$pid"

  home=$work/open$round
  mkdir -p "$home/Documents/TiderestZizoz"
  cp "$practice" "$home/Documents/TiderestZizoz/sand_therapy.db"
  pid=$(startIn "$home" "$app")
  waitWindow "$pid" "Tiderest Zizoz"; sleep 1
  window=$(xdotool search --onlyvisible --pid "$pid" --name "Tiderest Zizoz" | head -1)
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  xdotool type --delay 60 --window "$window" 4719
  sleep 3
  open=$(rss "$pid"); stop "$pid"

  pid=$(startIn "$work/keepassxc$round" keepassxc)
  waitWindow "$pid" "KeePassXC"; sleep 3
  peer=$(rss "$pid"); stop "$pid"

  awk -v f="$fresh" -v o="$open" -v p="$peer" -v r="$round" -v l="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
    printf "round %d (load %s): fresh %.1f MB (%.2fx), practice open %.1f MB (%.2fx), KeePassXC %.1f MB%s\n",
      r, l, f / 1024, f / p, o / 1024, o / p, p / 1024, (f / p <= 0.5 && o / p <= 0.5) ? "" : "  OVER 0.5x" }'
done
