#!/usr/bin/env bash
# Creates a fresh, headless 32-bit Wine prefix for the Windows tests:
# virtual desktop (no window manager under Xvfb), no crash dialog, no Mono or
# Gecko installers. Usage: setup-prefix.sh DIR [DPI]
set -euo pipefail
prefix=${1:?usage: setup-prefix.sh DIR [DPI]}
dpi=${2:-96}
case "$prefix" in /*) ;; *) echo "setup-prefix.sh: DIR must be absolute" >&2; exit 2 ;; esac

rm -rf "$prefix"
mkdir -p "$prefix"
export WINEPREFIX="$prefix" WINEARCH=win32 WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all

# Wine's helpers inherit our descriptors: keep them off any pipe a caller waits on.
log="$prefix/setup.log"
wineboot -i >"$log" 2>&1
addreg() { wine reg add "$1" /v "$2" /t "$3" /d "$4" /f >>"$log" 2>&1; }
addreg 'HKCU\Software\Wine\Explorer' Desktop REG_SZ Default
addreg 'HKCU\Software\Wine\Explorer\Desktops' Default REG_SZ 1024x768
addreg 'HKCU\Software\Wine\WineDbg' ShowCrashDialog REG_DWORD 0
addreg 'HKCU\Control Panel\Desktop' LogPixels REG_DWORD "$dpi"
wineserver -w
touch "$prefix/.quillamar-test-prefix"
