#!/usr/bin/env bash
# Runs the benchmarks with one command: installs what they need, builds the
# Linux program (and the Windows one when its toolchain is present) in release
# mode, builds the helpers under bench/, runs them all and rewrites
# BENCHMARKS.md at the repository root. About 40 minutes; BENCH_QUICK=1 makes a
# smoke run of a minute or two that writes build-bench/BENCHMARKS-quick.md
# instead. Other knobs (BENCH_RUNS, BENCH_ONLY, ...) are listed in bench/run.py.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build-bench"
# The machine may be shared: never more than two compile jobs.
jobs=$(( $(nproc) < 2 ? $(nproc) : 2 ))

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive

# Another install may hold the package lock; apt-get would fail at once.
wait_for_apt() {
    local waited=0
    while pgrep -x apt-get >/dev/null || pgrep -x dpkg >/dev/null; do
        if [ $waited -ge 900 ]; then
            echo "bench.sh: another package install has held the lock for 15 min; giving up" >&2
            exit 1
        fi
        [ $waited -eq 0 ] && echo "bench.sh: waiting for another package install to finish" >&2
        sleep 5
        waited=$((waited + 5))
    done
}

echo "bench.sh: installing dependencies" >&2
wait_for_apt
bash "$repo/scripts/install-deps.sh"
# What only the benchmarks need: the peer they compare against, the X
# client library for the probe, and the bus tools.
extra=(kshutdown libxcb1-dev pkg-config libglib2.0-bin python3-dbus python3-gi)
missing=()
for p in "${extra[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    wait_for_apt
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Runs a build step with its output in a log, shown (the end of it) on failure.
logged() {
    local name=$1
    shift
    if ! "$@" >"$build/$name.log" 2>&1; then
        tail -n 40 "$build/$name.log" >&2
        echo "bench.sh: $name failed (full log: $build/$name.log)" >&2
        exit 1
    fi
}

echo "bench.sh: building (release)" >&2
mkdir -p "$build"
logged configure cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DQUILLAMAR_PLATFORM=qt -DBUILD_TESTING=OFF
logged build cmake --build "$build" -j"$jobs" --target quillamar
logged bench-configure cmake -S "$repo/bench" -B "$build/bench" -DCMAKE_BUILD_TYPE=Release
logged bench-build cmake --build "$build/bench" -j"$jobs"

win32_exe=
if [ -f "$repo/cmake/mingw-i686.cmake" ] && [ -d "$repo/src/platform/win32" ] \
    && command -v i686-w64-mingw32-g++-posix >/dev/null; then
    echo "bench.sh: cross-building the Windows program (release)" >&2
    if cmake -S "$repo" -B "$build/win32" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-i686.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >"$build/win32-configure.log" 2>&1 \
        && cmake --build "$build/win32" -j"$jobs" --target quillamar >"$build/win32-build.log" 2>&1; then
        win32_exe=$(find "$build/win32" -name quillamar.exe -type f | head -n 1)
    else
        echo "bench.sh: the Windows build failed (see $build/win32-*.log); measuring without it" >&2
    fi
fi

echo "bench.sh: running the benchmarks" >&2
BENCH_WIN32_EXE="${BENCH_WIN32_EXE:-$win32_exe}" \
    /usr/bin/python3 "$repo/bench/run.py" \
    --quillamar "$build/src/platform/qt/quillamar" --tools "$build/bench"
