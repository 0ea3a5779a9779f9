#!/usr/bin/env bash
# Cross-builds the 32-bit Windows program and runs its tests under Wine,
# headless: the logic tests, the window-message driver and the power-call
# traces. Everything runs in throwaway prefixes under build-win32/ on a private
# Xvfb display; the wineservers and Xvfb this script starts are ended on exit.
# Under Wine the power calls end only that prefix's processes or are stubs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

fail() {
    echo "test-win32: $*" >&2
    exit 1
}
step() { printf -- '--- %s\n' "$*"; }

step "dependencies"
scripts/install-deps.sh || fail "installing the dependencies failed"
for tool in i686-w64-mingw32-g++-posix wine wineserver Xvfb; do
    command -v "$tool" >/dev/null || fail "$tool is missing after scripts/install-deps.sh"
done

build="build-win32"
jobs=$(($(nproc) < 2 ? $(nproc) : 2))

step "cross build ($build)"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log" >&2; fail "configuring $build failed"; }
rm -f "$build.configure.log"
cmake --build "$build" -j"$jobs" || fail "the cross build failed"
exe="$build/bin/quillamar.exe"
[ -f "$exe" ] || fail "$exe was not built"
echo "quillamar.exe: $(stat -c %s "$exe") bytes"

work="$root/$build/wine"
mkdir -p "$work"
export WINEPREFIX="$work/prefix" WINEARCH=win32 WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all

xvfb_pid=
cleanup() {
    local status=$?
    # The wineservers of this run's prefixes only: ours, and those of the
    # tests with a prefix of their own, should a test have been cut short.
    local prefix
    for prefix in "$WINEPREFIX" "$root/$build"/tests/win32/*/prefix; do
        if [ -d "$prefix" ]; then WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true; fi
    done
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step "private display"
# Xvfb picks a free display number and writes it to the descriptor given.
rm -f "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=
for _ in $(seq 100); do
    display=$(cat "$work/display" 2>/dev/null || true)
    [ -n "$display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
    sleep 0.1
done
[ -n "$display" ] || fail "Xvfb reported no display number"
export DISPLAY=":$display"
echo "DISPLAY=$DISPLAY"

step "fresh Wine prefix ($WINEPREFIX)"
tests/win32/setup-prefix.sh "$WINEPREFIX" || fail "creating the Wine prefix failed (see $WINEPREFIX/setup.log)"
# A persistent wineserver and one warm-up run, so that no test pays Wine's
# start-up and Wine's background processes do not hold CTest's output pipe.
wineserver -p
wine cmd /c exit 0 >"$work/warm-up.log" 2>&1 || fail "Wine's warm-up run failed (see $work/warm-up.log)"

step "tests under Wine"
ctest --test-dir "$build" --output-on-failure || fail "tests failed under Wine"
echo "test-win32: all tests passed"
