#!/usr/bin/env bash
# Runs one Windows test executable under Wine in a fresh prefix of its own,
# at the given screen DPI, and ends that prefix's wineserver afterwards.
# Usage: run-in-prefix.sh DIR DPI PROGRAM.EXE [ARGUMENTS...]   (needs DISPLAY)
set -euo pipefail
dir=${1:?usage: run-in-prefix.sh DIR DPI PROGRAM.EXE [ARGUMENTS...]}
dpi=${2:?missing DPI}
shift 2
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${DISPLAY:-}" ]; then
    echo "run-in-prefix: DISPLAY is not set (run scripts/test-win32.sh)" >&2
    exit 1
fi
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
export WINEPREFIX="$dir/prefix" WINEARCH=win32 WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=-all
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
trap 'exit 130' INT TERM

"$here/setup-prefix.sh" "$WINEPREFIX" "$dpi"
# Wine's background processes must not hold the output pipe CTest waits on.
wineserver -p >"$dir/wineserver.log" 2>&1
wine cmd /c exit 0 >"$dir/warm-up.log" 2>&1
wine "$@"
