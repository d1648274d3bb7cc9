#!/usr/bin/env bash
# Fails when a CMake package or pkg-config library that the build found belongs to no Debian
# package that packages.txt brings in (directly or through Depends), so a package installed by
# hand cannot hide a missing install step.
set -euo pipefail
cd "$(dirname "$0")/.."
cache="${1:-build-test}/CMakeCache.txt"
[ -f "$cache" ] || { echo "check-packages: no $cache" >&2; exit 2; }

# Files that stand for what the build found: each package's config file, each pkg-config library.
found_files=()
while IFS= read -r dir; do
  [ -d "$dir" ] || continue
  for f in "$dir"/*Config.cmake "$dir"/*-config.cmake; do
    [ -f "$f" ] && { found_files+=("$f"); break; }
  done
done < <(sed -n 's/^[A-Za-z0-9_]*_DIR:PATH=\(\/.*\)$/\1/p' "$cache")
while IFS= read -r lib; do
  [ -f "$lib" ] && found_files+=("$lib")
done < <(sed -n 's/^pkgcfg_lib_[A-Za-z0-9_]*:FILEPATH=\(\/.*\)$/\1/p' "$cache")

if ! apt-cache show cmake >/dev/null 2>&1; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
fi

mapfile -t listed < <(grep -v '^\s*#' packages.txt | sed '/^\s*$/d')
# A virtual name counts through the packages that provide it.
mapfile -t wanted < <( { printf '%s\n' "${listed[@]}"; apt-cache showpkg "${listed[@]}" 2>/dev/null \
  | awk '/^Package: /{rp=0} /^Reverse Provides:/{rp=1; next} rp && NF{print $1}'; } | sort -u)
# Everything packages.txt reaches: the packages, their Depends and Pre-Depends, recursively, with
# virtual names and their providers.
reachable=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances "${wanted[@]}" 2>/dev/null \
  | sed -e 's/^ *|\{0,1\}\(Pre\)\{0,1\}Depends: //' -e 's/^ *//' -e 's/[<>]//g' -e 's/:any$//' \
  | sort -u)

missing=0
for f in "${found_files[@]}"; do
  owner=$(dpkg -S "$(readlink -f "$f")" 2>/dev/null | head -n 1 | cut -d: -f1) \
    || owner=$(dpkg -S "$f" 2>/dev/null | head -n 1 | cut -d: -f1) || true
  if [ -z "$owner" ]; then
    echo "check-packages: $f belongs to no Debian package" >&2
    missing=1
    continue
  fi
  if ! grep -qxF "$owner" <<<"$reachable"; then
    echo "check-packages: the build uses $f from $owner, which packages.txt does not bring in" >&2
    missing=1
  fi
done
if [ "$missing" -ne 0 ]; then
  echo "check-packages: add the packages above to packages.txt" >&2
  exit 1
fi
echo "check-packages: ${#found_files[@]} packages the build found all come from packages.txt"
