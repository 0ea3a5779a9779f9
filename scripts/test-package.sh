#!/usr/bin/env bash
# Builds the packages (scripts/package.sh) and checks them:
# - the Debian package: lintian (no error), its desktop entry, metainfo and
#   manual page validate, every place shows the project's version; as root it
#   is installed with apt-get, the installed program is run (--version, and a
#   --dry-run countdown on Qt's offscreen platform against a private system
#   bus with a mock logind), then purged, and nothing of it may be left;
# - the Windows zip: exactly the executable, README.txt and LICENSE.txt, the executable
#   static and stripped, its version resource, and it starts under Wine in a
#   throwaway prefix (no countdown: it is closed by a window message).
# Nothing here reaches the machine's own buses or asks for a power action.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

fail() {
    echo "test-package: FAIL: $*" >&2
    exit 1
}
step() { printf -- '--- %s\n' "$*"; }
started=$SECONDS

if [ "$(id -u)" -eq 0 ] && dpkg-query -W -f='${Status}' quillamar 2>/dev/null | grep -q ' installed$'; then
    fail "quillamar is already installed on this machine; this test installs and purges the package itself, so it will not touch that install (remove it first: apt-get remove quillamar)"
fi

step "packages (scripts/package.sh)"
scripts/package.sh || fail "scripts/package.sh failed"
package_seconds=$((SECONDS - started))

version=$(sed -n 's/^project(quillamar VERSION \([0-9][0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no version found in the project() line of CMakeLists.txt"
app_id=$(sed -n 's/^set(QUILLAMAR_APP_ID \([^)]*\))$/\1/p' CMakeLists.txt)
[ -n "$app_id" ] || fail "no QUILLAMAR_APP_ID found in CMakeLists.txt"
deb="$root/build-package/quillamar_${version}_$(dpkg --print-architecture).deb"
zip="$root/build-package/quillamar-${version}-win32.zip"
[ -f "$deb" ] || fail "no ${deb#"$root"/}: the Debian package's name does not carry the version $version"
[ -f "$zip" ] || fail "no ${zip#"$root"/}: the zip's name does not carry the version $version"

work=$(mktemp -d "${TMPDIR:-/tmp}/quillamar-package-test.XXXXXX")
installed_by_us=
wine_prefix=
pids=()
cleanup() {
    local status=$?
    if [ -n "$installed_by_us" ]; then
        echo "test-package: purging the package this test installed" >&2
        apt-get remove --purge -y -q -o DPkg::Lock::Timeout=600 quillamar >"$work/cleanup-purge.log" 2>&1 ||
            echo "test-package: purging quillamar failed; see $work/cleanup-purge.log" >&2
    fi
    if [ -n "$wine_prefix" ]; then WINEPREFIX=$wine_prefix wineserver -k >/dev/null 2>&1 || true; fi
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    if [ "$status" -eq 0 ]; then rm -rf "$work"; else echo "test-package: logs kept in $work" >&2; fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

step "lintian"
lintian --fail-on error --display-info "$deb" >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log" >&2; fail "lintian reports errors"; }
grep -v 'running with root privileges' "$work/lintian.log" || true
echo "lintian: no error"

step "files of the Debian package"
tree="$work/deb"
dpkg-deb -x "$deb" "$tree"
desktop="$tree/usr/share/applications/$app_id.desktop"
metainfo="$tree/usr/share/metainfo/$app_id.metainfo.xml"
manual="$tree/usr/share/man/man1/quillamar.1.gz"
for file in "$tree/usr/bin/quillamar" "$desktop" "$metainfo" "$manual" \
    "$tree/usr/share/doc/quillamar/copyright" \
    "$tree/usr/share/icons/hicolor/scalable/apps/quillamar.svg"; do
    [ -f "$file" ] || fail "the package lacks ${file#"$tree"}"
done
for size in 16 22 24 32 48 64 128 256; do
    [ -f "$tree/usr/share/icons/hicolor/${size}x${size}/apps/quillamar.png" ] ||
        fail "the package lacks the ${size}x${size} icon"
done
# Hints count too: the entry is to be clean.
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
out=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "appstreamcli validate: $out"
! grep -qE '^[EW]:' <<<"$out" || fail "appstreamcli validate: $out"
grep -qF "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
    fail "the metainfo does not launch $app_id.desktop"
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$manual" >"$work/manual.txt" 2>"$work/manual.warnings" ||
    fail "man could not render the manual page"
[ ! -s "$work/manual.warnings" ] || fail "the manual page has warnings: $(cat "$work/manual.warnings")"
grep -qE 'quillamar +- count down' "$work/manual.txt" || fail "the rendered manual page has no NAME line"
echo "desktop entry, metainfo and manual page validate"

step "one version everywhere: $version"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's Version is $(dpkg-deb -f "$deb" Version)"
grep -qE "<release version=\"$version\" date=\"[0-9]{4}-[0-9]{2}-[0-9]{2}\"" "$metainfo" ||
    fail "the metainfo has no release $version"
zcat "$manual" | grep -qE "^\.TH QUILLAMAR 1 [0-9-]+ \"quillamar $version\"" ||
    fail "the manual page's title line does not name $version"
zcat "$tree/usr/share/doc/quillamar/changelog.gz" | head -n 1 | grep -qF "quillamar ($version)" ||
    fail "the changelog's first entry is not $version"
mkdir -p "$work/zip"
unzip -q "$zip" -d "$work/zip"
exe="$work/zip/quillamar.exe"
i686-w64-mingw32-windres -i "$exe" -O rc >"$work/resources.rc" 2>&1 || fail "windres cannot read the resources of quillamar.exe"
IFS=. read -r major minor patch <<<"$version"
for line in "FILEVERSION $major, $minor, $patch, 0" "PRODUCTVERSION $major, $minor, $patch, 0" \
    "VALUE \"FileVersion\", \"$version\"" "VALUE \"ProductVersion\", \"$version\""; do
    grep -qF "$line" "$work/resources.rc" || fail "the version resource of quillamar.exe lacks: $line"
done
echo "package, metainfo, manual page, changelog and Windows resource agree"

step "the Debian package installed, run and purged"
# The program's whole environment: no display, the machine's buses out of
# reach, its settings and lock in folders of this test.
mkdir -p "$work/home" "$work/config" "$work/tmp"
mkdir -m 700 "$work/runtime"
system_bus="unix:path=$work/system_bus"
run_env=(env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$work/home" QT_QPA_PLATFORM=offscreen
    XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/tmp"
    DBUS_SYSTEM_BUS_ADDRESS="$system_bus" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no_session_bus")

if [ "$(id -u)" -eq 0 ]; then
    installed_by_us=1
    apt-get install -y -q -o DPkg::Lock::Timeout=600 "$deb" >"$work/install.log" 2>&1 ||
        { cat "$work/install.log" >&2; fail "apt-get install of the package failed"; }
    dpkg -L quillamar >"$work/files"
    program=/usr/bin/quillamar
    echo "installed with apt-get ($(wc -l <"$work/files") paths)"
else
    echo "test-package: not root: apt-get install and purge are skipped; the extracted files are run instead"
    program="$tree/usr/bin/quillamar"
fi

out=$("${run_env[@]}" "$program" --version) || fail "$program --version failed"
[ "$out" = "quillamar $version" ] || fail "$program --version printed '$out'"

# A private bus stands in for the system bus, with a mock logind on it.
dbus-daemon --config-file="$root/tests/qt/e2e/private-bus.conf" --address="$system_bus" --nofork \
    >"$work/dbus.log" 2>&1 &
pids+=($!)
DBUS_SYSTEM_BUS_ADDRESS="$system_bus" /usr/bin/python3 -m dbusmock --system --template logind \
    >"$work/logind.log" 2>&1 &
pids+=($!)
logind_up() {
    dbus-send --bus="$system_bus" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.login1 2>/dev/null | grep -q 'boolean true'
}
for _ in $(seq 300); do
    logind_up && break
    sleep 0.1
done
logind_up || fail "the mock logind did not come up (see $work/logind.log)"

status=0
timeout 60 "${run_env[@]}" "$program" --dry-run 0:0:1 >"$work/dry-run.out" 2>"$work/dry-run.err" || status=$?
[ "$status" -eq 0 ] || fail "--dry-run 0:0:1 ended with status $status: $(cat "$work/dry-run.err")"
# The mock logind answers "yes" to every Can* question.
[ "$(cat "$work/dry-run.out")" = "dry-run: org.freedesktop.login1.Manager.PowerOff(false) — CanPowerOff: yes" ] ||
    fail "--dry-run 0:0:1 printed '$(cat "$work/dry-run.out")'"
dbus-send --bus="$system_bus" --print-reply --dest=org.freedesktop.login1 /org/freedesktop/login1 \
    org.freedesktop.DBus.Mock.GetCalls >"$work/logind-calls" || fail "the mock logind did not list its calls"
! grep -qE 'string "(PowerOff|Reboot|Halt|Suspend|Hibernate|HybridSleep|SuspendThenHibernate|TerminateSession|TerminateUser|KillSession|KillUser)"' \
    "$work/logind-calls" || fail "the dry run made a request: $(cat "$work/logind-calls")"
echo "--version and --dry-run 0:0:1 ran from the installed files"

if [ -n "$installed_by_us" ]; then
    if [ -f /usr/share/man/man1/quillamar.1.gz ]; then
        LC_ALL=C.UTF-8 MANWIDTH=80 MANPAGER=cat man quillamar >"$work/man.txt" 2>&1 ||
            fail "man quillamar failed: $(cat "$work/man.txt")"
        grep -qE 'quillamar +- count down' "$work/man.txt" || fail "man quillamar did not show the page"
        echo "man quillamar shows the page"
    else
        # A minimal system may keep dpkg from installing manual pages at all.
        echo "test-package: dpkg did not install the manual page here (path-exclude?); man quillamar not tried"
    fi

    apt-get remove --purge -y -q -o DPkg::Lock::Timeout=600 quillamar >"$work/purge.log" 2>&1 ||
        { cat "$work/purge.log" >&2; fail "apt-get remove --purge quillamar failed"; }
    installed_by_us=
    ! dpkg -s quillamar >/dev/null 2>&1 || fail "dpkg still knows quillamar after the purge"
    while IFS= read -r path; do
        [ "$path" = /. ] && continue
        if [ -d "$path" ] && [ ! -L "$path" ]; then
            # A folder stays only while it holds something or another package has it.
            [ -n "$(ls -A "$path")" ] || dpkg-query -S "$path" >/dev/null 2>&1 ||
                fail "the purge left the empty folder $path"
        elif [ -e "$path" ] || [ -L "$path" ]; then
            fail "the purge left $path"
        fi
    done <"$work/files"
    echo "purged: nothing of the package is left"
fi

step "the Windows zip"
listing=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
[ "$listing" = "LICENSE.txt README.txt quillamar.exe " ] || fail "the zip holds: $listing"
readme="$work/zip/README.txt"
[ "$(grep -vc $'\r$' "$readme")" -eq 0 ] || fail "README.txt has lines without Windows line ends"
grep -qF 'HKEY_CURRENT_USER\Software\Quillamar\Type, value ShutdownType' "$readme" ||
    fail "README.txt does not say where the choice is stored"
grep -qF 'HKEY_CURRENT_USER\Software\Quillamar\Countdown, value KeepAwake' "$readme" ||
    fail "README.txt does not say how to let the computer sleep while counting"
grep -qF 'MIT licence' "$readme" || fail "README.txt does not name the licence"
cmp -s <(tr -d '\r' <"$work/zip/LICENSE.txt") LICENSE || fail "LICENSE.txt in the zip is not the project's LICENSE"
i686-w64-mingw32-objdump -f "$exe" | grep -q 'file format pei-i386' || fail "quillamar.exe is not a 32-bit Windows program"
i686-w64-mingw32-nm "$exe" 2>&1 | grep -q 'no symbols' || fail "quillamar.exe is not stripped"
# Static: only the system's own DLLs, no compiler runtime beside it.
dlls=$(i686-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort | tr '\n' ' ')
for dll in $dlls; do
    case "$dll" in
    advapi32.dll | comctl32.dll | gdi32.dll | kernel32.dll | msvcrt.dll | shell32.dll | user32.dll) ;;
    *) fail "quillamar.exe needs $dll, which is not part of Windows" ;;
    esac
done
echo "the zip holds the static, stripped executable, README.txt and the licence"

# Started without a time, the program counts nothing down, so it can never
# reach a request; a close message (what a task manager sends) ends it. The
# message is lost if it comes before the window exists: it is sent again
# until the program ends.
rm -f "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start (see $work/xvfb.log)"
DISPLAY=":$(cat "$work/display")"
export DISPLAY
wine_prefix="$work/wine/prefix"
export WINEPREFIX="$wine_prefix" WINEARCH=win32 WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all
tests/win32/setup-prefix.sh "$WINEPREFIX" || fail "creating the Wine prefix failed (see $WINEPREFIX/setup.log)"
wineserver -p >"$work/wineserver.log" 2>&1
wine cmd /c exit 0 >"$work/warm-up.log" 2>&1 || fail "Wine's warm-up run failed"
exe_ended="$work/exe.status"
{
    status=0
    timeout 60 wine "$exe" >"$work/exe.out" 2>&1 || status=$?
    echo "$status" >"$exe_ended"
} &
pids+=($!)
for _ in $(seq 60); do
    [ -f "$exe_ended" ] && break
    wine taskkill /im quillamar.exe >>"$work/taskkill.log" 2>&1 || true
    for _ in $(seq 10); do
        [ -f "$exe_ended" ] && break
        sleep 0.1
    done
done
wait "${pids[-1]}" || true
status=$(cat "$exe_ended" 2>/dev/null || echo none)
[ "$status" != 124 ] || fail "quillamar.exe did not end on its close message within a minute"
[ "$status" = 0 ] || fail "quillamar.exe ended with status $status under Wine"
grep -q 'Close message sent' "$work/taskkill.log" || fail "quillamar.exe ended before it was asked to"
echo "quillamar.exe starts under Wine and ends on its close message"

echo "test-package: all checks passed (packages built in ${package_seconds} s, checked in $((SECONDS - started - package_seconds)) s)"
