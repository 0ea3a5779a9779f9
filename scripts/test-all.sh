#!/usr/bin/env bash
# Builds and runs every test: the logic (plain and under ASan/UBSan), the Linux
# program, the Windows program under Wine, the fuzz targets, and the packages.
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '\n=== %s ===\n' "$*"; }

step "Installing build and test dependencies"
scripts/install-deps.sh

jobs=$(nproc)

step "Logic tests"
cmake -S . -B build-logic -DQUILLAMAR_PLATFORM=none -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-logic -j"$jobs"
ctest --test-dir build-logic --output-on-failure -j"$jobs"

step "Logic tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DQUILLAMAR_PLATFORM=none -DQUILLAMAR_SANITIZE=ON \
    -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan --output-on-failure -j"$jobs"

for suite in test-qt test-win32 fuzz test-package; do
    if [ -x "scripts/$suite.sh" ]; then
        step "scripts/$suite.sh"
        "scripts/$suite.sh"
    fi
done

step "All tests passed"
