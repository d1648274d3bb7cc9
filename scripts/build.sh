#!/usr/bin/env bash
# Configures (once) and builds one tree with clang 19.
#   scripts/build.sh          optimised tree in build/ (the application and the benchmarks)
#   scripts/build.sh test     AddressSanitizer + UndefinedBehaviorSanitizer tree in build-test/
#   scripts/build.sh package  the optimised tree, then its Debian package (build/tiderest-zizoz_*.deb)
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-release}"
case "$kind" in
  release|package) dir="${BUILD_DIR:-build}"; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  test) dir="${TEST_BUILD_DIR:-build-test}"; flags=(-DCMAKE_BUILD_TYPE=Debug -DTZ_SANITIZE=ON) ;;
  *) echo "unknown build kind: $kind" >&2; exit 2 ;;
esac
compiler=/usr/bin/clang++-19
# A tree configured with another compiler (an older checkout used g++) is configured anew.
if [ -f "$dir/CMakeCache.txt" ] && ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=$compiler\$" "$dir/CMakeCache.txt"; then
  rm -rf "$dir"
fi
if [ ! -f "$dir/build.ninja" ]; then
  launcher=()
  if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
  cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" "${flags[@]}" "${launcher[@]}"
fi
# ccache (when present) shares its results between checkouts in different folders.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
cmake --build "$dir" --parallel "${TZ_JOBS:-$(nproc)}"
if [ "$kind" = package ]; then
  (cd "$dir" && cpack)
fi
