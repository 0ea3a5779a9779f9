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
# A desktop session gives each user a private runtime folder, and Qt warns on
# every start without one (a container, a plain ssh login). The folder the
# program itself keeps its lock in when there is none serves, while it is
# ours alone.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    runtime="${TMPDIR:-/tmp}/quillamar-$(id -u)"
    mkdir -m 700 "$runtime" 2>/dev/null || true
    if [ -d "$runtime" ] && [ ! -L "$runtime" ] && [ -O "$runtime" ] && chmod 700 "$runtime"; then
        export XDG_RUNTIME_DIR="$runtime"
    fi
fi
exec "$build/src/platform/qt/quillamar" "$@"
