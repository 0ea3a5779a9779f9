#!/usr/bin/env bash
# Builds the Linux program and starts it with the given arguments, for
# example: scripts/run.sh --dry-run 0:0:3
# Without a display it runs on Qt's offscreen platform (nothing to see, but
# the countdown and a --dry-run line work). Without --dry-run it asks the
# machine for the real power action at zero: that is what the program is for.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

build="build-run"
{
    scripts/install-deps.sh
    cmake -S . -B "$build" -DQUILLAMAR_PLATFORM=qt -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
    cmake --build "$build" -j2 --target quillamar
} >&2

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    export QT_QPA_PLATFORM=offscreen
fi
exec "$build/src/platform/qt/quillamar" "$@"
