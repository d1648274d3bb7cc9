#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer tree, and runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/build.sh test
./scripts/check-packages.sh "${TEST_BUILD_DIR:-build-test}"
export QT_QPA_PLATFORM=offscreen
cd "${TEST_BUILD_DIR:-build-test}"
ctest --output-on-failure --parallel "$(nproc)" "$@"
