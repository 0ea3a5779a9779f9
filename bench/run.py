#!/usr/bin/python3
"""Runs the benchmarks of quillamar and rewrites BENCHMARKS.md.

Everything runs in a private world: its own Xvfb with a tray host (trayer), a
private session bus, and a private "system" bus on which a mock logind records
each power request with a monotonic time stamp. Nothing here ever talks to the
machine's real system bus: the run stops before starting any program if the
private bus or the mock is not up.

Usage: bench/run.py --quillamar PATH --tools DIR [--output FILE]
Environment:
  BENCH_QUICK=1          smoke run: few, short runs (written to build-bench/, as is a
                         run of only some phases; only a full run rewrites BENCHMARKS.md)
  BENCH_RUNS=N           runs per figure for idle cost and accuracy (default 5)
  BENCH_STARTUP_RUNS=N   runs per program for start-up and memory (default 15)
  BENCH_IDLE_SECONDS=S   measuring window for the idle cost (default 60)
  BENCH_ACCURACY=S,S     countdown lengths in seconds (default 10,120)
  BENCH_ONLY=a,b         phases to run: startup, idle, accuracy, warning, win32 (default all)
  BENCH_WIN32_EXE=PATH   the Windows build to measure (default: build-win32/)
  BENCH_NOTE=TEXT        a sentence about the run's conditions, quoted in the report
"""

import argparse
import datetime
import glob
import os
import platform
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The tests' own bus configuration: it starts nothing of the machine.
PRIVATE_BUS_CONFIG = os.path.join(REPO, 'tests', 'qt', 'e2e', 'private-bus.conf')
PYTHON = '/usr/bin/python3'  # the one with dbusmock; another may come first on PATH
LOGIND = 'org.freedesktop.login1'
POWER_METHODS = {'PowerOff', 'Reboot', 'Suspend', 'Hibernate', 'HybridSleep',
                 'SuspendThenHibernate', 'TerminateSession', 'TerminateUser'}
# A countdown this long never reaches zero during an idle measurement.
LONG_COUNTDOWN = '9:00:00'
ALL_PHASES = {'startup', 'idle', 'accuracy', 'warning', 'win32'}
# The tests' notification server that holds its answers: here it never answers.
HELD_NOTIFICATIONS = os.path.join(REPO, 'tests', 'qt', 'e2e', 'held_notifications.py')
# The warning phase: a countdown this long, warned this many seconds ahead.
WARNING_COUNTDOWN = 5
WARNING_SECONDS = 3


class BenchError(Exception):
    """A benchmark could not be run as intended; the run stops loudly."""


def log(message):
    print(f'[bench {time.strftime("%H:%M:%S")}] {message}', file=sys.stderr, flush=True)


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


class Config:
    def __init__(self):
        env = os.environ
        self.quick = env.get('BENCH_QUICK', '') not in ('', '0')
        self.runs = int(env.get('BENCH_RUNS', '1' if self.quick else '5'))
        self.startupRuns = int(env.get('BENCH_STARTUP_RUNS', '3' if self.quick else '15'))
        self.idleSeconds = float(env.get('BENCH_IDLE_SECONDS', '5' if self.quick else '60'))
        accuracy = env.get('BENCH_ACCURACY', '3,5' if self.quick else '10,120')
        self.accuracyTimes = [int(s) for s in accuracy.split(',') if s.strip()]
        only = env.get('BENCH_ONLY', ','.join(sorted(ALL_PHASES)))
        self.phases = {p.strip() for p in only.split(',') if p.strip()}
        self.win32Exe = env.get('BENCH_WIN32_EXE', '')
        self.note = env.get('BENCH_NOTE', '').strip()


# --- processes we start, and ending them ---------------------------------------------

class Processes:
    """Every long-lived process the run starts, so that each one is ended by its id."""

    def __init__(self):
        self.procs = []

    def Start(self, args, name, **kwargs):
        kwargs.setdefault('stdin', subprocess.DEVNULL)
        kwargs.setdefault('start_new_session', True)
        proc = subprocess.Popen(args, **kwargs)
        self.procs.append((name, proc))
        return proc

    def Stop(self, proc, grace=3.0):
        if proc.poll() is None:
            try:
                os.killpg(proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                proc.wait(grace)
            except subprocess.TimeoutExpired:
                pass
        # The group may hold helpers the process started; they go with it.
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            log(f'process {proc.pid} did not end after SIGKILL')
        self.procs = [(n, p) for n, p in self.procs if p is not proc]

    def StopAll(self):
        for _, proc in reversed(list(self.procs)):
            self.Stop(proc)


# --- the private world --------------------------------------------------------------

class World:
    """Xvfb + tray host + private session bus + private system bus with the timed mock."""

    def __init__(self, procs, root, tools):
        self.procs = procs
        self.root = root
        self.tools = tools
        self.env = {}
        self.callsPath = os.path.join(root, 'logind-calls.log')
        self.mockLogPath = os.path.join(root, 'logind-mock.log')
        self.systemSocket = os.path.join(root, 'system.sock')
        self.sessionSocket = os.path.join(root, 'session.sock')

    def Up(self):
        self._StartXvfb()
        self._StartBus(self.sessionSocket, 'session bus')
        self._StartBus(self.systemSocket, 'private system bus')
        self._StartMock()
        self._StartTray()

    def _StartXvfb(self):
        readFd, writeFd = os.pipe()
        self.xvfb = self.procs.Start(
            ['Xvfb', '-displayfd', str(writeFd), '-screen', '0', '1280x1024x24', '-nolisten',
             'tcp', '-noreset'], 'Xvfb', pass_fds=(writeFd,),
            stdout=open(os.path.join(self.root, 'xvfb.log'), 'w'), stderr=subprocess.STDOUT)
        os.close(writeFd)
        # Xvfb writes the number and the newline separately, and dies if the pipe
        # is closed in between: read up to the newline.
        number = ''
        deadline = time.monotonic() + 15
        while not number.endswith('\n'):
            ready, _, _ = select.select([readFd], [], [], max(0, deadline - time.monotonic()))
            chunk = os.read(readFd, 64).decode() if ready else ''
            if not chunk:
                break
            number += chunk
        os.close(readFd)
        number = number.strip()
        if not number.isdigit():
            raise BenchError('Xvfb did not start (see xvfb.log)')
        self.display = ':' + number
        self.env['DISPLAY'] = self.display

    def _StartBus(self, socket, name):
        proc = self.procs.Start(
            ['dbus-daemon', '--config-file=' + PRIVATE_BUS_CONFIG,
             '--address=unix:path=' + socket, '--nofork', '--nopidfile'], name, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.root, os.path.basename(socket) + '.log'), 'w'))
        WaitFor(lambda: os.path.exists(socket), 10, f'the {name} did not come up')
        if proc.poll() is not None:
            raise BenchError(f'the {name} ended at once')

    def _StartMock(self):
        open(self.callsPath, 'w').close()
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS='unix:path=' + self.systemSocket,
                   QUILLAMAR_BENCH_CALLS=self.callsPath)
        env.pop('DBUS_SESSION_BUS_ADDRESS', None)
        self.mock = self.procs.Start(
            [PYTHON, '-m', 'dbusmock', '--system', '--template',
             os.path.join(REPO, 'bench', 'logind_timed.py'), '-l', self.mockLogPath],
            'mock logind', env=env, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.root, 'mock.err'), 'w'))
        WaitFor(self.MockServes, 15, 'the mock logind did not appear on the private system bus')

    def MockServes(self):
        result = subprocess.run(
            ['gdbus', 'call', '--address', 'unix:path=' + self.systemSocket, '-d',
             'org.freedesktop.DBus', '-o', '/org/freedesktop/DBus', '-m',
             'org.freedesktop.DBus.NameHasOwner', LOGIND],
            capture_output=True, text=True, timeout=10)
        return result.returncode == 0 and 'true' in result.stdout

    def RequirePrivateBus(self):
        """Refuses to go on unless the mock answers on the private system bus."""
        if self.mock.poll() is not None or not self.MockServes():
            raise BenchError('the private system bus or its mock logind is down: '
                             'refusing to start anything that might reach the real one')

    def _StartTray(self):
        self.trayer = self.procs.Start(
            ['trayer', '--edge', 'bottom', '--align', 'right', '--widthtype', 'pixel', '--width',
             '240', '--height', '28', '--SetDockType', 'false'], 'trayer',
            env=dict(os.environ, **self.env), stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.root, 'trayer.log'), 'w'))
        # trayer owns the XEmbed manager selection once it is up.
        result = subprocess.run(
            [os.path.join(self.tools, 'xprobe'), 'wait-owner', '_NET_SYSTEM_TRAY_S0', '--timeout',
             '10'], env=dict(os.environ, **self.env), capture_output=True, text=True)
        if result.returncode != 0 or self.trayer.poll() is not None:
            raise BenchError('trayer did not take the system tray selection')

    def ProgramEnv(self, name, extra=None):
        """An isolated HOME/XDG set for one program, on the private display and buses."""
        home = os.path.join(self.root, 'home-' + name)
        runtime = os.path.join(self.root, 'runtime-' + name)
        for d in (home, runtime):
            os.makedirs(d, exist_ok=True)
        os.chmod(runtime, 0o700)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(('DBUS_', 'XDG_', 'QT_', 'KDE', 'DESKTOP_SESSION'))}
        env.update(self.env)
        env.update({
            'HOME': home,
            'XDG_CONFIG_HOME': os.path.join(home, '.config'),
            'XDG_DATA_HOME': os.path.join(home, '.local', 'share'),
            'XDG_CACHE_HOME': os.path.join(home, '.cache'),
            'XDG_STATE_HOME': os.path.join(home, '.local', 'state'),
            'XDG_RUNTIME_DIR': runtime,
            'DBUS_SESSION_BUS_ADDRESS': 'unix:path=' + self.sessionSocket,
            'DBUS_SYSTEM_BUS_ADDRESS': 'unix:path=' + self.systemSocket,
            'QT_QPA_PLATFORM': 'xcb',
        })
        if extra:
            env.update(extra)
        return env

    def Calls(self):
        """The power requests the mock has recorded: (monotonic seconds, method, args)."""
        calls = []
        with open(self.callsPath, encoding='utf-8') as f:
            for line in f:
                parts = line.split(maxsplit=2)
                if len(parts) >= 2:
                    calls.append((float(parts[0]), parts[1], parts[2].strip() if len(parts) > 2
                                  else ''))
        return calls


def WaitFor(predicate, seconds, message):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise BenchError(message)


# --- reading a process from /proc ---------------------------------------------------

def ProcStatusField(pid, field):
    with open(f'/proc/{pid}/status', encoding='ascii') as f:
        for line in f:
            if line.startswith(field + ':'):
                return line.split()[1]
    return None


def PeakRssKiB(pid):
    value = ProcStatusField(pid, 'VmHWM')
    return int(value) if value is not None else None


def CostSample(pid):
    """(cpu nanoseconds, wake-ups) summed over the process's threads.

    A wake-up is a voluntary context switch: the thread went to sleep and had to
    be woken. Involuntary switches are preemptions by other processes on a busy
    machine, not wake-ups the program asked for, so they are left out."""
    cpu = 0
    switches = 0
    for task in glob.glob(f'/proc/{pid}/task/*'):
        try:
            with open(task + '/schedstat', encoding='ascii') as f:
                cpu += int(f.read().split()[0])
            with open(task + '/status', encoding='ascii') as f:
                for line in f:
                    if line.startswith('voluntary_ctxt_switches'):
                        switches += int(line.split()[1])
        except (FileNotFoundError, ProcessLookupError):
            continue  # a thread that ended meanwhile
    return cpu, switches


def Alive(pid):
    try:
        with open(f'/proc/{pid}/stat', encoding='ascii') as f:
            state = f.read().rsplit(')', 1)[1].split()[0]
        return state not in ('Z', 'X')
    except FileNotFoundError:
        return False


# --- one program started under the probe -------------------------------------------

class Probed:
    """A program started by xprobe: exec -> window mapped, held until Close()."""

    def __init__(self, world, procs, tools, args, env, name, minSize=40, timeout=30):
        self.procs = procs
        self.name = name
        logPath = os.path.join(world.root, f'{name}.out')
        self.probe = procs.Start(
            [os.path.join(tools, 'xprobe'), 'start', '--min-size', str(minSize), '--timeout',
             str(timeout), '--log', logPath, '--'] + args, 'xprobe ' + name,
            env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
            start_new_session=True)
        line = self.probe.stdout.readline().strip()
        fields = dict(item.split('=', 1) for item in line.split() if '=' in item)
        if fields.get('window', 'none') == 'none' or 'map_ms' not in fields:
            self.Close()
            raise BenchError(f'{name} did not map a window ({line!r}); see {logPath}')
        self.pid = int(fields['pid'])
        self.window = fields['window']
        self.mapMs = float(fields['map_ms'])
        self.startMono = float(fields['start_s'])
        self.size = fields.get('size', '')

    def Close(self):
        """Ends the program (if it has not ended) and the probe; returns the exit text."""
        exitText = ''
        try:
            self.probe.stdin.write('\n')
            self.probe.stdin.flush()
            self.probe.stdin.close()
            exitText = self.probe.stdout.readline().strip()
            self.probe.wait(10)
        except (BrokenPipeError, subprocess.TimeoutExpired, ValueError):
            pass
        self.procs.Stop(self.probe)
        return exitText


# --- the phases ----------------------------------------------------------------------

def QuillamarEnv(world, extra=None, name='quillamar'):
    env = world.ProgramEnv(name, extra)
    # A stored choice that names a plain logind request, so the countdown's end is
    # one PowerOff call, which the timed mock answers and records.
    confDir = os.path.join(env['XDG_CONFIG_HOME'], 'Quillamar')
    os.makedirs(confDir, exist_ok=True)
    with open(os.path.join(confDir, 'Quillamar.conf'), 'w', encoding='ascii') as f:
        f.write('[Type]\nShutdownType=Shutdown\n')
    return env


def RunStartup(cfg, world, procs, tools, quillamar, results):
    programs = [
        ('quillamar', [quillamar], lambda: QuillamarEnv(world)),
        ('bare', [os.path.join(tools, 'bare_tray')], lambda: world.ProgramEnv('bare')),
        ('kshutdown', ['kshutdown'], lambda: world.ProgramEnv('kshutdown')),
    ]
    mapMs = {name: [] for name, _, _ in programs}
    peakKiB = {name: [] for name, _, _ in programs}
    sizes = {name: set() for name, _, _ in programs}
    # One unmeasured round first: the first start of each pays for cold caches.
    for run in range(-1, cfg.startupRuns):
        for name, args, envFor in programs:
            world.RequirePrivateBus()
            probed = Probed(world, procs, tools, args, envFor(), name)
            # Peak after start-up: what the program holds once it has settled.
            time.sleep(1.0)
            peak = PeakRssKiB(probed.pid)
            probed.Close()
            if run >= 0:
                mapMs[name].append(probed.mapMs)
                peakKiB[name].append(peak)
                sizes[name].add(probed.size)
        if run >= 0:
            log(f'start-up run {run + 1}/{cfg.startupRuns}: ' + ', '.join(
                f'{n} {mapMs[n][-1]:.1f} ms {peakKiB[n][-1] / 1024:.1f} MiB' for n in mapMs))
    results['startup'] = {'mapMs': mapMs, 'peakKiB': peakKiB, 'sizes': sizes,
                          'runs': cfg.startupRuns}


def MeasureCost(pids, seconds):
    before = {pid: CostSample(pid) for pid in pids}
    t0 = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - t0
    out = {}
    for pid in pids:
        if not Alive(pid):
            raise BenchError(f'process {pid} ended during the idle measurement')
        cpu, switches = CostSample(pid)
        out[pid] = {
            'cpuPercent': (cpu - before[pid][0]) / 1e9 / elapsed * 100,
            'wakeups': (switches - before[pid][1]) / elapsed,
        }
    return out


def HideWindow(tools, world, probed):
    result = subprocess.run([os.path.join(tools, 'xprobe'), 'close', probed.window],
                            env=dict(os.environ, **world.env), capture_output=True, text=True)
    if result.returncode != 0:
        raise BenchError(f'{probed.name}: its window did not hide on WM_DELETE_WINDOW')
    if not Alive(probed.pid):
        raise BenchError(f'{probed.name}: closing the window ended the program')


IDLE_PROGRAMS = ('quillamar', 'quillamar-noshm', 'bare')


def RunIdle(cfg, world, procs, tools, quillamar, results):
    data = {k: {'shown': {'cpuPercent': [], 'wakeups': []},
                'hidden': {'cpuPercent': [], 'wakeups': []}} for k in IDLE_PROGRAMS}
    for run in range(cfg.runs):
        world.RequirePrivateBus()
        # Side by side: all run through the same seconds on the same display. The
        # second copy of quillamar (its own runtime dir, so both hold the lock)
        # shows what the MIT-SHM round trips of Qt's backing store cost.
        probed = {}
        try:
            probed['quillamar'] = Probed(world, procs, tools, [quillamar, LONG_COUNTDOWN],
                                         QuillamarEnv(world), 'quillamar')
            probed['quillamar-noshm'] = Probed(
                world, procs, tools, [quillamar, LONG_COUNTDOWN],
                QuillamarEnv(world, {'QT_XCB_NO_MITSHM': '1'}, 'quillamar-noshm'),
                'quillamar-noshm')
            probed['bare'] = Probed(world, procs, tools,
                                    [os.path.join(tools, 'bare_tray'), '--tick'],
                                    world.ProgramEnv('bare'), 'bare')
            pids = [p.pid for p in probed.values()]
            time.sleep(3)
            shown = MeasureCost(pids, cfg.idleSeconds)
            for p in probed.values():
                HideWindow(tools, world, p)
            time.sleep(3)
            hidden = MeasureCost(pids, cfg.idleSeconds)
        finally:
            for p in probed.values():
                p.Close()
        for key, p in probed.items():
            for state, measured in (('shown', shown), ('hidden', hidden)):
                for metric in ('cpuPercent', 'wakeups'):
                    data[key][state][metric].append(measured[p.pid][metric])
        log(f'idle run {run + 1}/{cfg.runs}: ' + '; '.join(
            f'{k} shown {shown[p.pid]["wakeups"]:.2f}/s {shown[p.pid]["cpuPercent"]:.4f} %, '
            f'hidden {hidden[p.pid]["wakeups"]:.2f}/s {hidden[p.pid]["cpuPercent"]:.4f} %'
            for k, p in probed.items()))
    results['idle'] = {'data': data, 'runs': cfg.runs, 'seconds': cfg.idleSeconds}


def StartLoad(procs, tools):
    return [procs.Start([os.path.join(tools, 'spin')], 'spin', stdout=subprocess.DEVNULL)
            for _ in range(os.cpu_count() or 1)]


def OneCountdown(world, procs, tools, quillamar, seconds, busy, options=()):
    spinners = StartLoad(procs, tools) if busy else []
    try:
        if busy:
            time.sleep(0.5)
        world.RequirePrivateBus()
        callsBefore = len(world.Calls())
        text = f'{seconds // 3600}:{seconds // 60 % 60}:{seconds % 60}'
        # The preloaded stamp tells when the countdown's clock started inside the program.
        startsPath = os.path.join(world.root, 'countdown-starts.log')
        open(startsPath, 'w').close()
        env = QuillamarEnv(world, {'LD_PRELOAD': os.path.join(tools, 'libstart_stamp.so'),
                                   'QUILLAMAR_BENCH_STARTS': startsPath})
        probed = Probed(world, procs, tools, [quillamar, *options, text], env, 'quillamar')
        try:
            deadline = probed.startMono + seconds + 15
            while time.monotonic() < deadline:
                calls = world.Calls()[callsBefore:]
                if calls:
                    break
                time.sleep(0.05)
            else:
                raise BenchError(f'no logind request within {seconds + 15} s of a {seconds} s '
                                 'countdown')
            stamp, method, _ = calls[0]
            # The program ends by itself after the request.
            endDeadline = time.monotonic() + 5
            while Alive(probed.pid) and time.monotonic() < endDeadline:
                time.sleep(0.02)
            endedItself = not Alive(probed.pid)
        finally:
            probed.Close()
    finally:
        for spinner in spinners:
            procs.Stop(spinner)
    with open(startsPath, encoding='ascii') as f:
        starts = [float(line) for line in f if line.strip()]
    if len(starts) != 1:
        raise BenchError(f'expected one countdown start stamp, found {len(starts)} '
                         f'(is {tools}/libstart_stamp.so preloaded?)')
    return {
        'method': method,
        'offsetMs': (stamp - starts[0] - seconds) * 1000,
        'offsetFromExecMs': (stamp - probed.startMono - seconds) * 1000,
        'startDelayMs': (starts[0] - probed.startMono) * 1000,
        'endedItself': endedItself,
    }


def RunAccuracy(cfg, world, procs, tools, quillamar, results):
    cases = [(s, busy) for s in cfg.accuracyTimes for busy in (False, True)]
    data = {case: [] for case in cases}
    for run in range(cfg.runs):
        # Interleaved: every case once per round, so drift of the machine hits all alike.
        for seconds, busy in cases:
            r = OneCountdown(world, procs, tools, quillamar, seconds, busy)
            if r['method'] != 'PowerOff':
                raise BenchError(f'expected a PowerOff request, the mock recorded {r["method"]}')
            data[(seconds, busy)].append(r)
            log(f'accuracy run {run + 1}/{cfg.runs} {seconds} s {"busy" if busy else "idle"}: '
                f'{r["offsetMs"]:+.1f} ms from the countdown\'s start '
                f'({r["startDelayMs"]:.1f} ms after exec), {r["offsetFromExecMs"]:+.1f} ms '
                f'from exec, ended itself: {r["endedItself"]}')
    results['accuracy'] = {'data': data, 'runs': cfg.runs}


def RunWarning(cfg, world, procs, tools, quillamar, results):
    '''The request at zero with the warning open and a notification server that
    never answers, beside the same countdown without a warning.'''
    server = procs.Start([PYTHON, HELD_NOTIFICATIONS, 'unix:path=' + world.sessionSocket],
                         'held notifications', stdout=subprocess.DEVNULL,
                         stderr=open(os.path.join(world.root, 'notifications.log'), 'w'))
    def Serves():
        result = subprocess.run(
            ['gdbus', 'call', '--address', 'unix:path=' + world.sessionSocket, '-d',
             'org.freedesktop.DBus', '-o', '/org/freedesktop/DBus', '-m',
             'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.Notifications'],
            capture_output=True, text=True, timeout=10)
        return result.returncode == 0 and 'true' in result.stdout
    WaitFor(Serves, 15, 'the notification server did not come up')
    cases = [(warned, busy) for warned in (False, True) for busy in (False, True)]
    data = {case: [] for case in cases}
    try:
        for run in range(cfg.runs):
            for warned, busy in cases:
                options = ('--warn', str(WARNING_SECONDS)) if warned else ('--warn', '0')
                r = OneCountdown(world, procs, tools, quillamar, WARNING_COUNTDOWN, busy,
                                 options)
                if r['method'] != 'PowerOff':
                    raise BenchError(f'expected a PowerOff request, the mock recorded '
                                     f'{r["method"]}')
                data[(warned, busy)].append(r)
                log(f'warning run {run + 1}/{cfg.runs} {"warned" if warned else "no warning"} '
                    f'{"busy" if busy else "idle"}: {r["offsetMs"]:+.1f} ms from the '
                    f'countdown\'s start, ended itself: {r["endedItself"]}')
    finally:
        procs.Stop(server)
    results['warning'] = {'data': data, 'runs': cfg.runs}


def FindWin32Exe(cfg):
    if cfg.win32Exe:
        return cfg.win32Exe if os.path.isfile(cfg.win32Exe) else None
    found = sorted(glob.glob(os.path.join(REPO, 'build-win32', '**', 'quillamar.exe'),
                             recursive=True))
    return found[0] if found else None


def RunWin32(cfg, world, procs, tools, results):
    exe = FindWin32Exe(cfg)
    if exe is None:
        results['win32'] = {'reason': 'no quillamar.exe in build-win32/ (Windows build not '
                                      'present when the benchmarks ran)'}
        return
    info = {'exe': os.path.relpath(exe, REPO), 'bytes': os.path.getsize(exe)}
    results['win32'] = info
    strip = shutil.which('i686-w64-mingw32-strip')
    if strip:
        stripped = os.path.join(world.root, 'quillamar-stripped.exe')
        shutil.copyfile(exe, stripped)
        if subprocess.run([strip, stripped], capture_output=True).returncode == 0:
            info['strippedBytes'] = os.path.getsize(stripped)
    if shutil.which('wine') is None:
        info['reason'] = 'wine is not installed'
        return
    prefix = os.path.join(world.root, 'wineprefix')
    env = dict(world.ProgramEnv('wine'), WINEPREFIX=prefix, WINEARCH='win32',
               WINEDLLOVERRIDES='mscoree,mshtml=', WINEDEBUG='-all')
    wineLog = open(os.path.join(world.root, 'wine.log'), 'w')
    log('preparing a throwaway Wine prefix')
    # No virtual desktop here: each Windows top-level window is then an X window
    # of its own, and its mapping is what we time.
    subprocess.run(['wineboot', '-i'], env=env, stdout=wineLog, stderr=wineLog, check=True,
                   stdin=subprocess.DEVNULL, timeout=300)
    subprocess.run(['wine', 'reg', 'add', r'HKCU\Software\Wine\WineDbg', '/v', 'ShowCrashDialog',
                    '/t', 'REG_DWORD', '/d', '0', '/f'], env=env, stdout=wineLog,
                   stderr=wineLog, stdin=subprocess.DEVNULL, timeout=120)
    server = procs.Start(['wineserver', '-p', '-f'], 'wineserver', env=env, stdout=wineLog,
                         stderr=wineLog)
    try:
        # Warm-up, outside any measured process group: Wine's own helpers start here.
        subprocess.run(['wine', 'cmd', '/c', 'exit', '0'], env=env, stdout=wineLog,
                       stderr=wineLog, stdin=subprocess.DEVNULL, timeout=120)
        times = []
        for run in range(-1, cfg.runs):
            probed = Probed(world, procs, tools, ['wine', exe], env, 'quillamar-exe', timeout=60)
            time.sleep(0.5)
            probed.Close()
            if run >= 0:
                times.append(probed.mapMs)
                log(f'win32 run {run + 1}/{cfg.runs}: {probed.mapMs:.1f} ms '
                    f'(window {probed.size})')
        info['mapMs'] = times
    finally:
        subprocess.run(['wineserver', '-k'], env=env, stdout=wineLog, stderr=wineLog,
                       timeout=60)
        procs.Stop(server)


class LoadSampler:
    """How busy the whole machine was while the run went on (other users included)."""

    def __init__(self, period=5.0):
        self.period = period
        self.busyPercent = []  # (phase, percent)
        self.loadAverages = []
        self.phase = 'setup'
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._Run, daemon=True)

    @staticmethod
    def _CpuTimes():
        with open('/proc/stat', encoding='ascii') as f:
            fields = [int(v) for v in f.readline().split()[1:]]
        idle = fields[3] + fields[4]  # idle + iowait
        return sum(fields[:8]), idle

    def _Run(self):
        total0, idle0 = self._CpuTimes()
        while not self._stop.wait(self.period):
            total, idle = self._CpuTimes()
            if total > total0:
                self.busyPercent.append(
                    (self.phase, 100.0 * (1 - (idle - idle0) / (total - total0))))
            total0, idle0 = total, idle
            with open('/proc/loadavg', encoding='ascii') as f:
                self.loadAverages.append(float(f.read().split()[0]))

    def Start(self):
        self._thread.start()

    def Stop(self):
        self._stop.set()
        self._thread.join(self.period + 1)


# --- the report ----------------------------------------------------------------------

def Capture(args):
    try:
        return subprocess.run(args, capture_output=True, text=True,
                              timeout=30).stdout.strip()
    except (OSError, subprocess.TimeoutExpired):
        return ''


def PackageVersion(name):
    return Capture(['dpkg-query', '-W', '-f=${Version}', name]) or 'not installed'


def MachineFacts():
    cpu = ''
    with open('/proc/cpuinfo', encoding='utf-8') as f:
        for line in f:
            if line.startswith('model name'):
                cpu = line.split(':', 1)[1].strip()
                break
    memKiB = int(ProcStatusLine('/proc/meminfo', 'MemTotal'))
    debian = open('/etc/debian_version', encoding='ascii').read().strip() \
        if os.path.exists('/etc/debian_version') else platform.platform()
    commit = Capture(['git', '-C', REPO, 'rev-parse', '--short', 'HEAD'])
    dirty = Capture(['git', '-C', REPO, 'status', '--porcelain', '--untracked-files=no'])
    return [
        ('Date (UTC)', datetime.datetime.now(datetime.timezone.utc).strftime('%Y-%m-%d %H:%M')),
        ('Tree', commit + (' with uncommitted changes' if dirty else '')),
        ('CPU', f'{cpu}, {os.cpu_count()} cores (nproc)'),
        ('Memory', f'{memKiB / 1024 / 1024:.1f} GiB'),
        ('Kernel', platform.release()),
        ('System', f'Debian {debian}'),
        ('Qt', PackageVersion('libqt6core6')),
        ('Xvfb', PackageVersion('xvfb')),
        ('kshutdown (peer)', PackageVersion('kshutdown') + ' (Qt 5 / KDE Frameworks)'),
        ('Wine', Capture(['wine', '--version']) or 'not installed'),
    ]


def ProcStatusLine(path, field):
    with open(path, encoding='ascii') as f:
        for line in f:
            if line.startswith(field + ':'):
                return line.split()[1]
    raise BenchError(f'{field} missing from {path}')


def Fmt(value, digits=1, suffix=''):
    return 'n/a' if value is None else f'{value:.{digits}f}{suffix}'


def Ratio(a, b):
    return None if a is None or not b else a / b


def Verdict(ok):
    return 'met' if ok else '**missed**'


def Report(cfg, results, startedAt, load):
    out = ['# Benchmarks', '',
           'Figures from `scripts/bench.sh` (it installs what it needs, builds, runs '
           '`bench/run.py` and rewrites this file). Every figure is the median of the runs '
           'stated; programs compared were measured side by side in the same run, '
           'interleaved (A B C A B C ...), and comparisons are quoted as ratios of medians. '
           'Everything ran under Xvfb with `trayer` as the tray host, a private session bus '
           'and a private system bus served by a mock logind; no request reached the '
           "machine's power.", '']
    if cfg.quick:
        out += ['**Smoke run (BENCH_QUICK=1): too few and too short runs to quote.**', '']
    elif cfg.runs < 5 or cfg.startupRuns < 5:
        out += [f'**Shortened run: {cfg.runs} runs for idle and accuracy, {cfg.startupRuns} '
                'for start-up; fewer than five, so treat the figures as indicative.**', '']
    out += ['## Machine', '', '| | |', '|---|---|']
    out += [f'| {k} | {v} |' for k, v in MachineFacts()]
    out += [f'| Whole run | {(time.monotonic() - startedAt) / 60:.1f} min |']
    idleBusy = [v for phase, v in load.busyPercent if phase == 'idle']
    if idleBusy:
        # The idle-cost phase adds almost nothing itself: what shows there is other work.
        out.append(f'| Machine busy during the idle-cost phase (share of both cores, '
                   f'{load.period:g} s samples; the benchmark adds under 1 %) | '
                   f'median {median(idleBusy):.0f} %, '
                   f'max {max(idleBusy):.0f} % |')
    if load.loadAverages:
        out.append(f'| 1-min load average during the run | '
                   f'{min(load.loadAverages):.2f}–{max(load.loadAverages):.2f} |')
    out.append('')
    if cfg.note:
        out += [f'**Conditions:** {cfg.note}', '']

    if 'startup' in results:
        s = results['startup']
        m = {k: median(v) for k, v in s['mapMs'].items()}
        p = {k: median(v) for k, v in s['peakKiB'].items()}
        mib = {k: (v / 1024 if v is not None else None) for k, v in p.items()}
        qb = Ratio(m['quillamar'], m['bare'])
        qk = Ratio(m['quillamar'], m['kshutdown'])
        mk = Ratio(p['quillamar'], p['kshutdown'])
        out += ['## Start-up and memory', '',
                f'Exec to the main window mapped (MapNotify seen on the root window), '
                f'median of {s["runs"]} interleaved runs after one unmeasured warm-up round; '
                'peak resident set (VmHWM) read 1 s after the window mapped. '
                '"bare" is a Qt 6 Widgets window with a QSystemTrayIcon (`bench/bare_tray.cpp`); '
                'kshutdown is started with its own HOME and the private buses and never '
                'asked to act.', '',
                '| Program | Start-up (ms) | min–max (ms) | Peak RSS (MiB) | Window timed |',
                '|---|---|---|---|---|']
        for k in ('quillamar', 'bare', 'kshutdown'):
            vals = s['mapMs'][k]
            out.append(f'| {k} | {Fmt(m[k])} | {Fmt(min(vals))}–{Fmt(max(vals))} | '
                       f'{Fmt(mib[k])} | {", ".join(sorted(s["sizes"][k]))} |')
        out += ['', '| Figure | Measured | Target | |', '|---|---|---|---|',
                f'| start-up, quillamar / bare | {Fmt(qb, 2)}x | at most 1.2x | '
                f'{Verdict(qb is not None and qb <= 1.2)} |',
                f'| start-up, quillamar / kshutdown | {Fmt(qk, 2)}x | at most 0.3x | '
                f'{Verdict(qk is not None and qk <= 0.3)} |',
                f'| peak RSS, quillamar | {Fmt(mib["quillamar"])} MiB | at most 32 MiB | '
                f'{Verdict(mib["quillamar"] is not None and mib["quillamar"] <= 32)} |',
                f'| peak RSS, quillamar / kshutdown | {Fmt(mk, 2)}x | at most 0.35x | '
                f'{Verdict(mk is not None and mk <= 0.35)} |', '']

    if 'idle' in results:
        i = results['idle']
        d = i['data']
        med = {k: {st: {mt: median(d[k][st][mt]) for mt in ('cpuPercent', 'wakeups')}
                   for st in ('shown', 'hidden')} for k in d}
        out += ['## Idle cost while counting', '',
                f'`quillamar {LONG_COUNTDOWN}` counting down, measured over {i["seconds"]:g} s '
                'with the window shown, then again after hiding it through its close box '
                '(a WM_DELETE_WINDOW message, as a window manager sends); beside it, in the same '
                'seconds, a second copy run with `QT_XCB_NO_MITSHM=1` (Qt then sends its '
                'repaints as plain images instead of shared memory) and the bare Qt window '
                'repainting one field each second. CPU is the '
                'scheduler\'s run time of all threads (/proc/PID/task/*/schedstat); wake-ups '
                'are the voluntary context switches of all threads (each one a sleep that '
                'something had to end), per second; preemptions are not counted. '
                f'Median of {i["runs"]} runs. The X server\'s own work is not counted.', '',
                '| Program, window | Wake-ups/s | CPU (% of one core) |', '|---|---|---|']
        for k in IDLE_PROGRAMS:
            for st in ('shown', 'hidden'):
                out.append(f'| {k}, {st} | {Fmt(med[k][st]["wakeups"], 2)} | '
                           f'{Fmt(med[k][st]["cpuPercent"], 4)} |')
        qs = med['quillamar']['shown']
        qh = med['quillamar']['hidden']
        out += ['', '| Figure | Measured | Target | |', '|---|---|---|---|',
                f'| shown, wake-ups/s | {Fmt(qs["wakeups"], 2)} | at most 3 | '
                f'{Verdict(qs["wakeups"] is not None and qs["wakeups"] <= 3)} |',
                f'| shown, CPU | {Fmt(qs["cpuPercent"], 4)} % | under 0.06 % | '
                f'{Verdict(qs["cpuPercent"] is not None and qs["cpuPercent"] < 0.06)} |',
                f'| hidden, wake-ups/s | {Fmt(qh["wakeups"], 2)} | 1 | '
                f'{Verdict(qh["wakeups"] is not None and qh["wakeups"] <= 1.05)} |',
                f'| hidden, CPU | {Fmt(qh["cpuPercent"], 4)} % | under 0.01 % | '
                f'{Verdict(qh["cpuPercent"] is not None and qh["cpuPercent"] < 0.01)} |',
                f'| shown, wake-ups quillamar / bare | '
                f'{Fmt(Ratio(qs["wakeups"], med["bare"]["shown"]["wakeups"]), 2)}x | | |',
                f'| shown, CPU quillamar / bare | '
                f'{Fmt(Ratio(qs["cpuPercent"], med["bare"]["shown"]["cpuPercent"]), 2)}x | | |',
                '']

    if 'accuracy' in results:
        a = results['accuracy']
        out += ['## Countdown accuracy', '',
                '`quillamar H:M:S` with the stored choice "Shutdown", against the PowerOff call '
                'as stamped (CLOCK_MONOTONIC) by the mock logind. "From the countdown\'s start" '
                'counts from the moment the program started its one-second clock, stamped inside '
                'the program by a preloaded stand-in for `QElapsedTimer::start()` '
                '(`bench/start_stamp.cpp`); "from exec" counts from the fork of the command, so '
                'it also holds the start-up before the countdown begins ("start delay"). Both '
                'are minus the nominal time. "Busy": one spinning process per core, started '
                'before and stopped after the run. Cases interleaved; median of '
                f'{a["runs"]} runs.', '',
                '| Countdown | Load | From the countdown\'s start (ms) | min–max (ms) | '
                'From exec (ms) | min–max (ms) | Start delay (ms) | Ended by itself |',
                '|---|---|---|---|---|---|---|---|']
        meds = {}
        for (seconds, busy), rs in sorted(a['data'].items()):
            offs = [r['offsetMs'] for r in rs]
            execs = [r['offsetFromExecMs'] for r in rs]
            meds[(seconds, busy)] = median(offs)
            out.append(f'| {seconds} s | {"both cores busy" if busy else "idle"} | '
                       f'{Fmt(median(offs))} | {Fmt(min(offs))}–{Fmt(max(offs))} | '
                       f'{Fmt(median(execs))} | {Fmt(min(execs))}–{Fmt(max(execs))} | '
                       f'{Fmt(median([r["startDelayMs"] for r in rs]))} | '
                       f'{sum(r["endedItself"] for r in rs)}/{len(rs)} |')
        worst = max(abs(r['offsetMs']) for rs in a['data'].values() for r in rs)
        worstExec = {busy: max(abs(r['offsetFromExecMs']) for (_, b), rs in a['data'].items()
                               if b == busy for r in rs) for busy in (False, True)
                     if any(b == busy for _, b in a['data'])}
        out += ['', '| Figure | Measured | Target | |', '|---|---|---|---|',
                f'| worst offset from the countdown\'s start, any run | {Fmt(worst)} ms | '
                f'within 20 ms | {Verdict(worst <= 20)} |']
        for busy, value in worstExec.items():
            out.append(f'| worst offset from exec, {"busy" if busy else "idle"} | '
                       f'{Fmt(value)} ms | within 20 ms | {Verdict(value <= 20)} |')
        times = sorted({s for s, _ in a['data']})
        if len(times) >= 2:
            for busy in (False, True):
                short, long_ = meds.get((times[0], busy)), meds.get((times[-1], busy))
                if short is None or long_ is None:
                    continue
                growth = long_ - short
                out.append(f'| growth of the median {times[0]} s → {times[-1]} s, '
                           f'{"busy" if busy else "idle"} | {growth:+.1f} ms | none '
                           f'(at most 5 ms either way) | {Verdict(abs(growth) <= 5)} |')
        out.append('')

    if 'warning' in results:
        wr = results['warning']
        out += ['## The request at zero with a warning open', '',
                f'`quillamar --warn {WARNING_SECONDS} 0:0:{WARNING_COUNTDOWN}` with a '
                'notification server on the private session bus that takes the warning\'s '
                'Notify and never answers it (`tests/qt/e2e/held_notifications.py`), beside '
                'the same countdown with `--warn 0`; offsets as in the accuracy table, from the '
                'countdown\'s start to the PowerOff call, minus the nominal time. They hold the '
                'tick\'s own lateness and the hop to the mock logind, so the time from the tick '
                'to the request is at most this. Cases interleaved; median of '
                f'{wr["runs"]} runs.', '',
                '| Warning | Load | From the countdown\'s start (ms) | min–max (ms) | '
                'Ended by itself |', '|---|---|---|---|---|']
        for (warned, busy), rs in sorted(wr['data'].items()):
            offs = [r['offsetMs'] for r in rs]
            out.append(f'| {"open, never answered" if warned else "none"} | '
                       f'{"both cores busy" if busy else "idle"} | {Fmt(median(offs))} | '
                       f'{Fmt(min(offs))}–{Fmt(max(offs))} | '
                       f'{sum(r["endedItself"] for r in rs)}/{len(rs)} |')
        worst = max(r['offsetMs'] for (warned, _), rs in wr['data'].items() if warned
                    for r in rs)
        out += ['', '| Figure | Measured | Target | |', '|---|---|---|---|',
                f'| worst tick to request with the warning unanswered, any run | '
                f'at most {Fmt(worst)} ms | 20 ms or less | {Verdict(worst <= 20)} |', '']

    if 'win32' in results:
        w = results['win32']
        out += ['## Windows build', '']
        if 'bytes' in w:
            stripped = w.get('strippedBytes')
            if stripped is None:
                strippedText = ''
            elif stripped == w['bytes']:
                strippedText = ' (already stripped: `strip` takes nothing off)'
            else:
                strippedText = f'; {stripped} bytes ({stripped / 1024:.0f} KiB) stripped'
            out.append(f'- `{w["exe"]}` (release, static): {w["bytes"]} bytes '
                       f'({w["bytes"] / 1024:.0f} KiB){strippedText}.')
        if 'mapMs' in w:
            vals = w['mapMs']
            out.append(f'- Exec of `wine quillamar.exe` to its window mapped, warm wineserver, '
                       f'no virtual desktop: median {Fmt(median(vals))} ms '
                       f'(min–max {Fmt(min(vals))}–{Fmt(max(vals))}, {len(vals)} runs). '
                       'Reported only; mostly the cost of Wine starting.')
        if 'reason' in w:
            out.append(f'- Not measured: {w["reason"]}.')
        out.append('')
    return '\n'.join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--quillamar', required=True)
    parser.add_argument('--tools', required=True)
    parser.add_argument('--output')
    args = parser.parse_args()
    cfg = Config()
    # Only a full run replaces the committed table; smoke and partial runs go aside.
    full = not cfg.quick and cfg.phases >= ALL_PHASES
    output = args.output or (os.path.join(REPO, 'BENCHMARKS.md') if full else os.path.join(
        REPO, 'build-bench', 'BENCHMARKS-quick.md' if cfg.quick else 'BENCHMARKS-partial.md'))
    quillamar = os.path.abspath(args.quillamar)
    tools = os.path.abspath(args.tools)
    for path in (quillamar, os.path.join(tools, 'xprobe'), os.path.join(tools, 'bare_tray')):
        if not os.access(path, os.X_OK):
            raise BenchError(f'missing program {path}')
    if 'startup' in cfg.phases and shutil.which('kshutdown') is None:
        raise BenchError('kshutdown is not installed (scripts/bench.sh installs it)')

    def Interrupted(signum, _frame):
        raise KeyboardInterrupt(f'signal {signum}')
    signal.signal(signal.SIGTERM, Interrupted)

    startedAt = time.monotonic()
    load = LoadSampler()
    load.Start()
    procs = Processes()
    root = tempfile.mkdtemp(prefix='quillamar-bench-')
    results = {}
    try:
        world = World(procs, root, tools)
        world.Up()
        world.RequirePrivateBus()
        log(f'private world up in {root} (display {world.display})')
        if 'startup' in cfg.phases:
            load.phase = 'startup'
            RunStartup(cfg, world, procs, tools, quillamar, results)
        if 'idle' in cfg.phases:
            load.phase = 'idle'
            RunIdle(cfg, world, procs, tools, quillamar, results)
        if 'accuracy' in cfg.phases:
            load.phase = 'accuracy'
            RunAccuracy(cfg, world, procs, tools, quillamar, results)
        if 'warning' in cfg.phases:
            load.phase = 'warning'
            RunWarning(cfg, world, procs, tools, quillamar, results)
        if 'win32' in cfg.phases:
            load.phase = 'win32'
            RunWin32(cfg, world, procs, tools, results)
        # Nothing but the countdown runs may have asked for power.
        expected = sum(len(rs) for phase in ('accuracy', 'warning')
                       for rs in results.get(phase, {}).get('data', {}).values())
        if len(world.Calls()) != expected:
            raise BenchError(f'the mock logind saw {len(world.Calls())} power requests, '
                             f'expected {expected}: see {world.callsPath}')
    finally:
        procs.StopAll()
        load.Stop()
    report = Report(cfg, results, startedAt, load)
    notes = os.path.join(REPO, 'bench', 'notes.md')
    if os.path.exists(notes) and full:
        with open(notes, encoding='utf-8') as f:
            report += '\n' + f.read()
    with open(output, 'w', encoding='utf-8') as f:
        f.write(report)
    shutil.rmtree(root, ignore_errors=True)
    log(f'wrote {output}')
    print(report)


if __name__ == '__main__':
    try:
        main()
    except BenchError as e:
        print(f'bench: {e}', file=sys.stderr)
        sys.exit(1)
