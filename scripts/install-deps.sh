#!/usr/bin/env bash
# Installs every Debian package the builds and tests need (idempotent).
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive

packages=(
    # logic and its tests
    cmake g++ make libgtest-dev googletest clang libclang-rt-14-dev
    # Linux build
    qt6-base-dev qt6-base-dev-tools libgl-dev
    # Linux end-to-end tests: display, private buses, mock logind, tray host,
    # and a screen reader's view through AT-SPI
    xvfb xauth dbus dbus-x11 python3-dbusmock trayer xdotool x11-utils librsvg2-bin python3-xlib
    at-spi2-core python3-pyatspi
    # and the same program natively under a Wayland compositor; gdb shows
    # where a test that hangs is
    qt6-wayland weston gdb
    # Windows build and its tests under Wine
    g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine32:i386
    # packages (scripts/package.sh) and their checks (scripts/test-package.sh)
    dpkg-dev lintian appstream desktop-file-utils man-db unzip
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then exit 0; fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then $SUDO dpkg --add-architecture i386; fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
