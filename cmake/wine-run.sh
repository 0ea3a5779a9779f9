#!/usr/bin/env bash
# Runs a cross-built Windows executable under Wine in the throwaway prefix that
# scripts/test-win32.sh prepared; used as CMake's cross-compiling emulator.
set -euo pipefail
if [ -z "${WINEPREFIX:-}" ] || [ ! -f "${WINEPREFIX}/.quillamar-test-prefix" ]; then
    echo "wine-run.sh: WINEPREFIX must name a throwaway prefix made by tests/win32/setup-prefix.sh" >&2
    echo "             (run scripts/test-win32.sh)" >&2
    exit 2
fi
export WINEARCH=win32
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export WINEDEBUG="${WINEDEBUG:--all}"
exec wine "$@"
