#!/usr/bin/env bash
# Runs quillamar.exe to each of its ends under Wine's relay trace, in a prefix
# of its own, and checks the exact power, tray and keep-awake calls it made.
# Under Wine, ExitWindowsEx ends the prefix's processes and SetSystemPowerState
# is a stub: the host is never touched. Never run quillamar.exe outside Wine.
# Usage: power-trace-test.sh QUILLAMAR.EXE DRIVER.EXE WORKDIR   (needs DISPLAY)
set -euo pipefail
exe=${1:?usage: power-trace-test.sh QUILLAMAR.EXE DRIVER.EXE WORKDIR}
driver=${2:?missing DRIVER.EXE}
work=${3:?missing WORKDIR}
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${DISPLAY:-}" ]; then
    echo "power-trace-test: DISPLAY is not set (run scripts/test-win32.sh)" >&2
    exit 1
fi

mkdir -p "$work"
work=$(cd "$work" && pwd)
export WINEPREFIX="$work/prefix" WINEARCH=win32 WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=-all
cleanup() { wineserver -k >/dev/null 2>&1 || true; }
trap cleanup EXIT
trap 'exit 130' INT TERM

"$here/setup-prefix.sh" "$WINEPREFIX"
calls="OpenProcessToken;LookupPrivilegeValueA;AdjustTokenPrivileges;ExitWindowsEx"
calls+=";SetSystemPowerState;Shell_NotifyIconA;SetThreadExecutionState"
wine reg add 'HKCU\Software\Wine\Debug' /v RelayFromInclude /t REG_SZ /d quillamar.exe /f \
    >"$work/reg.log" 2>&1
wine reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ /d "$calls" /f \
    >>"$work/reg.log" 2>&1
wineserver -w

# Regular expressions for the traced calls, one per line; handles and
# addresses vary, the values under test do not.
X='[0-9a-f]{8}'
ADD="Shell_NotifyIconA\(00000000,$X\)"
DELETE="Shell_NotifyIconA\(00000002,$X\)"
# The warning's balloon on the icon, shown or taken away.
BALLOON="Shell_NotifyIconA\(00000001,$X\)"
# The machine kept awake while counting (ES_CONTINUOUS | ES_SYSTEM_REQUIRED),
# and let go (ES_CONTINUOUS): always before a request, which it must not block.
HOLD="SetThreadExecutionState\(80000001\)"
RELEASE="SetThreadExecutionState\(80000000\)"
PRIVILEGE="OpenProcessToken\(ffffffff,00000028,$X\)
LookupPrivilegeValueA\(\"\",\"SeShutdownPrivilege\",$X\)
AdjustTokenPrivileges\($X,00000000,$X,00000010,$X,$X\)"

failures=0
# run NAME STORED-CHOICE ARGUMENTS EXPECTED [POKE-COMMANDS...]
# With warning=N set, the warning's seconds are stored too, as a REG_DWORD;
# with keep_awake=N, the KeepAwake setting.
run() {
    local name=$1 stored=$2 arguments=$3 expected=$4
    shift 4
    local log="$work/$name.relay" calls="$work/$name.calls"
    if [ -z "${keep_running:-}" ]; then
        # ExitWindowsEx ends the prefix's processes: every case starts afresh.
        wineserver -k >/dev/null 2>&1 || true
        wineserver -w
    fi
    wine reg delete 'HKCU\Software\Quillamar' /f >/dev/null 2>&1 || true
    if [ -n "$stored" ]; then
        wine reg add 'HKCU\Software\Quillamar\Type' /v ShutdownType /t REG_SZ /d "$stored" /f \
            >/dev/null 2>&1
    fi
    if [ -n "${warning:-}" ]; then
        wine reg add 'HKCU\Software\Quillamar\Warning' /v Seconds /t REG_DWORD /d "$warning" /f \
            >/dev/null 2>&1
    fi
    if [ -n "${keep_awake:-}" ]; then
        wine reg add 'HKCU\Software\Quillamar\Countdown' /v KeepAwake /t REG_DWORD \
            /d "$keep_awake" /f >/dev/null 2>&1
    fi
    # shellcheck disable=SC2086
    WINEDEBUG=+relay timeout 60 wine "$exe" $arguments >"$work/$name.out" 2>"$log" &
    local pid=$!
    local poked=0
    if [ $# -gt 0 ]; then
        timeout 60 wine "$driver" --poke "$@" >"$work/$name.poke" 2>&1 || poked=$?
    fi
    local status=0
    wait "$pid" || status=$?
    if [ "$poked" -ne 0 ]; then
        echo "FAIL $name: the driver failed ($poked): $(cat "$work/$name.poke")" >&2
        failures=$((failures + 1))
        return
    fi
    # 124: still running after a minute. ExitWindowsEx ends the program from
    # outside, so only the cases that end by themselves expect status 0.
    if [ "$status" -eq 124 ] || { [ -n "${ends_itself:-}" ] && [ "$status" -ne 0 ]; }; then
        echo "FAIL $name: quillamar.exe hung or failed (status $status); trace in $log" >&2
        failures=$((failures + 1))
        return
    fi
    # "0024:Call advapi32.Name(args) ret=..." -> "Name(args)", with the decoded
    # text kept in place of a string's address.
    grep -E '^[0-9a-f]+:Call [A-Za-z0-9_]+\.[A-Za-z_]+\(' "$log" |
        sed -E 's/^[0-9a-f]+:Call [A-Za-z0-9_]+\.//; s/ ret=[0-9a-f]+$//; s/[0-9a-f]{8} ("[^"]*")/\1/g' \
            >"$calls" || true
    if ! matches "$expected" "$calls"; then
        echo "FAIL $name: expected calls (as patterns):" >&2
        printf '%s\n' "$expected" | sed 's/^/    /' >&2
        echo "  traced:" >&2
        sed 's/^/    /' "$calls" >&2
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}

# True when every traced line matches its pattern, in order, with none left over.
matches() {
    local -a patterns lines
    mapfile -t patterns < <(printf '%s\n' "$1" | sed '/^$/d')
    mapfile -t lines <"$2"
    [ "${#patterns[@]}" -eq "${#lines[@]}" ] || return 1
    local i
    for i in "${!patterns[@]}"; do
        [[ ${lines[$i]} =~ ^${patterns[$i]}$ ]] || return 1
    done
}

# A countdown from the command line reaches zero with each stored action; the
# machine is kept awake from the start and let go just before the request.
run logoff Logoff 0:0:1 "$HOLD
$ADD
$RELEASE
$PRIVILEGE
ExitWindowsEx\(00000004,ffffffff\)"
run reboot Reboot 0:0:1 "$HOLD
$ADD
$RELEASE
$PRIVILEGE
ExitWindowsEx\(00000007,ffffffff\)"
run shutdown Shutdown 0:0:1 "$HOLD
$ADD
$RELEASE
$PRIVILEGE
ExitWindowsEx\(0000000c,ffffffff\)"
run shutdown-by-default "" 0:0:1 "$HOLD
$ADD
$RELEASE
$PRIVILEGE
ExitWindowsEx\(0000000c,ffffffff\)"
ends_itself=1 run hibernate Hibernate 0:0:1 "$HOLD
$ADD
$RELEASE
$PRIVILEGE
SetSystemPowerState\(00000000,00000000\)"
ends_itself=1 run sleep Sleep 0:0:2 "$HOLD
$ADD
$RELEASE
$PRIVILEGE
SetSystemPowerState\(ffffffff,00000000\)"
# The switch suspends at once, before any icon exists, and counts nothing.
ends_itself=1 run sleepnow Reboot /SleepNOW "$PRIVILEGE
SetSystemPowerState\(ffffffff,00000000\)"
# KeepAwake 0 (a REG_DWORD) leaves the machine's own idle rules alone.
keep_awake=0 run keep-awake-off Shutdown 0:0:1 "$ADD
$PRIVILEGE
ExitWindowsEx\(0000000c,ffffffff\)"
# Stop lets go at once; the icon stays until the program ends.
ends_itself=1 run stop Logoff 0:0:30 "$HOLD
$ADD
$RELEASE
$DELETE" stop close
# The warning two seconds before zero is a balloon on the icon, taken away
# before the request; Exit takes an open one away before the icon goes.
warning=2 run warning Shutdown 0:0:3 "$HOLD
$ADD
$BALLOON
$BALLOON
$RELEASE
$PRIVILEGE
ExitWindowsEx\(0000000c,ffffffff\)"
warning=30 ends_itself=1 run warning-exit Logoff 0:0:30 "$HOLD
$ADD
$BALLOON
$BALLOON
$RELEASE
$DELETE" menu-exit
# Exit from the tray menu deletes the icon once and requests nothing.
ends_itself=1 run tray-exit Logoff 0:0:30 "$HOLD
$ADD
$RELEASE
$DELETE" menu-exit
# A restarted task bar gets the icon again; a task manager's close deletes it.
ends_itself=1 run taskbar-restart Logoff 0:0:30 "$HOLD
$ADD
$ADD
$RELEASE
$DELETE" wait-window taskbar-created close
# The end of the Windows session deletes the icon and requests nothing.
ends_itself=1 run end-session Logoff 0:0:30 "$HOLD
$ADD
$RELEASE
$DELETE" wait-window end-session

# A second copy ends before it requests anything, even with the switch; its
# one act is to show the first copy's hidden window.
wineserver -k >/dev/null 2>&1 || true
wineserver -w
wine "$exe" >"$work/first.out" 2>&1 &
first=$!
# The first copy must hold the single-instance mutex before the second starts.
if ! timeout 30 wine "$driver" --poke wait-window hide >"$work/first-wait.poke" 2>&1; then
    echo "FAIL second-copy-sleepnow: the first copy showed no window: $(cat "$work/first-wait.poke")" >&2
    failures=$((failures + 1))
fi
keep_running=1 ends_itself=1 run second-copy-sleepnow "" /sleepnow ""
# The first copy is still there, shown again, to be closed, and ends by that close.
if ! timeout 30 wine "$driver" --poke wait-window close >"$work/first.poke" 2>&1; then
    echo "FAIL second-copy-sleepnow: the first copy is not shown: $(cat "$work/first.poke")" >&2
    failures=$((failures + 1))
fi
first_status=0
wait "$first" || first_status=$?
if [ "$first_status" -ne 0 ]; then
    echo "FAIL second-copy-sleepnow: the first copy ended with status $first_status" >&2
    failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
    echo "power-trace-test: $failures case(s) failed; traces in $work" >&2
    exit 1
fi
echo "power-trace-test: all cases passed"
