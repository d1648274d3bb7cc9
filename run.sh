#!/usr/bin/env bash
# Installs what is missing, builds and starts the application.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/build.sh release
exec "${BUILD_DIR:-build}/src/app/tiderest-zizoz" "$@"
