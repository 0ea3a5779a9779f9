#!/usr/bin/env bash
# Builds the Linux program and runs its tests, twice: as built normally
# (build-qt) and under AddressSanitizer and UndefinedBehaviorSanitizer
# (build-qt-asan). Each run covers the widget tests on Qt's offscreen platform
# and the end-to-end cases of the real binary (tests/qt/e2e), each under its
# own Xvfb (the Wayland ones under their own headless weston) with a private
# system bus (mock logind), a private session bus and a tray host. The
# machine's buses are never used: a case whose private bus cannot be set up
# fails.
set -euo pipefail
cd "$(dirname "$0")/.."

die() {
    echo "test-qt.sh: $*" >&2
    exit 1
}

# Everything this script starts ends with it, also on failure or Ctrl+C: the
# processes still below this shell are ended by their ids.
descendants() {
    local child
    for child in $(pgrep -P "$1" || true); do
        descendants "$child"
        echo "$child"
    done
}
cleanup() {
    local left
    left=$(descendants $$)
    if [ -n "$left" ]; then
        # shellcheck disable=SC2086
        kill $left 2>/dev/null || true
    fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# Long steps run in the background and are waited for: a signal to this
# script is then handled at once, not after the step.
step() {
    "$@" &
    wait $!
}

scripts/install-deps.sh

# The end-to-end driver needs these; missing ones mean a broken install.
for tool in Xvfb dbus-daemon trayer xdotool setpriv rsvg-convert weston; do
    command -v "$tool" >/dev/null || die "$tool is missing (scripts/install-deps.sh installs it)"
done
[ -e "$(qtpaths6 --query QT_INSTALL_PLUGINS)/platforms/libqwayland-generic.so" ] ||
    die "Qt's Wayland platform plugin is missing (qt6-wayland; scripts/install-deps.sh installs it)"
/usr/bin/python3 -c 'import dbus, dbusmock, Xlib, gi, pyatspi' 2>/dev/null ||
    die "python3-dbus, python3-dbusmock, python3-xlib, python3-gi or python3-pyatspi is missing for /usr/bin/python3"

# No test may reach the machine's buses, whatever this shell was given.
unset DBUS_SYSTEM_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS

# Sanitizer reports come with their stacks; leak checks are on by default.
export UBSAN_OPTIONS=print_stacktrace=1

jobs=2
started=$SECONDS

run_configuration() {
    local build=$1
    shift
    printf '\n--- %s ---\n' "$build"
    local t0=$SECONDS
    cmake -S . -B "$build" -DQUILLAMAR_PLATFORM=qt -DCMAKE_BUILD_TYPE=Debug "$@" >/dev/null
    step cmake --build "$build" -j"$jobs"
    local t1=$SECONDS
    step ctest --test-dir "$build" -L qt --output-on-failure -j"$jobs"
    echo "$build: build $((t1 - t0)) s, tests $((SECONDS - t1)) s"
}

run_configuration build-qt -DQUILLAMAR_SANITIZE=OFF

# The install places what desktops look for.
staging=$(mktemp -d)
DESTDIR="$staging" cmake --install build-qt --prefix /usr >/dev/null
for file in bin/quillamar share/applications/example.quillamar.shutdown.desktop \
    share/icons/hicolor/scalable/apps/quillamar.svg share/icons/hicolor/48x48/apps/quillamar.png \
    share/metainfo/example.quillamar.shutdown.metainfo.xml share/man/man1/quillamar.1.gz; do
    [ -e "$staging/usr/$file" ] || die "cmake --install did not place $file"
done
rm -rf "$staging"
echo "cmake --install: binary, desktop file, icons, metainfo and manual page in place"
run_configuration build-qt-asan -DQUILLAMAR_SANITIZE=ON

echo "test-qt.sh: all Linux tests passed in $((SECONDS - started)) s"
