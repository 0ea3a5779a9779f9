#!/usr/bin/python3
'''End-to-end tests of the quillamar binary on a real X server, and under a
Wayland compositor.

Each case runs in its own sandbox: an Xvfb display (or, with --wayland, a
headless weston and no X display at all), a private D-Bus "system" bus served
by python3-dbusmock's logind (extended by logind_session_template.py) or by a
logind that never answers (silent_logind.py), a private session bus, a tray
host, and its own XDG_RUNTIME_DIR, XDG_CONFIG_HOME and TMPDIR. The program
never sees the machine's buses: if the private system bus or the mock cannot
be set up, the case fails before the program is started. Every helper process
is ended with the sandbox, and dies with the driver if the driver is killed.

Tray hosts: trayer, an XEmbed tray, driven with real pointer clicks (xdotool,
through XTEST) on the icon window that Qt embeds in it; or a
StatusNotifierWatcher on the session bus (status_notifier_watcher.py), with
the program's item and its exported menu driven over D-Bus as a panel would.
On X the window's close box is a WM_DELETE_WINDOW message, which is what a
window manager sends. No input reaches a headless weston: there the driver
sees the program's window through weston's protocol log only. The fixed-size
case nests weston, with its desktop shell, in an Xvfb display instead: keys
and clicks reach it through its X window, and the picture it shows tells
where the program's window is.

For the last-chance warning a case can add python3-dbusmock's notification
daemon on the private session bus; its call log shows the notifications the
program sent, and its EmitSignal plays the user's choice of "Stop".

For keeping the machine awake a case can add a desktop portal with only its
inhibitor (desktop_portal.py) on the private session bus; without it the
program falls back to the mock logind's Inhibit, whose descriptor's closing
the mock logs in order with the requests.

A refused request shows a message box (a dialog window titled like the main
window); the driver finds it, checks that the tray icon was already gone,
dismisses it with Return, and checks the line on standard error and the exit
status 1.

Usage: e2e_test.py --binary PATH [--wayland] --case NAME   (or --list)
'''

import argparse
import ctypes
import json
import os
import random
import re
import select
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import traceback

import dbus
from Xlib import X, display as xdisplay, error as xerror, protocol

HERE = os.path.dirname(os.path.abspath(__file__))
TEMPLATE = os.path.join(HERE, 'logind_session_template.py')
SILENT_LOGIND = os.path.join(HERE, 'silent_logind.py')
HELD_NOTIFICATIONS = os.path.join(HERE, 'held_notifications.py')
ATSPI_TREE = os.path.join(HERE, 'atspi_tree.py')
ATSPI_BUS_LAUNCHER = '/usr/libexec/at-spi-bus-launcher'
ATSPI_REGISTRY = '/usr/libexec/at-spi2-registryd'
HELD_IFACE = 'example.quillamar.tests.HeldNotifications'
DESKTOP_PORTAL = os.path.join(HERE, 'desktop_portal.py')
PORTAL = 'org.freedesktop.portal.Desktop'
PORTAL_PATH = '/org/freedesktop/portal/desktop'
PORTAL_IFACE = 'example.quillamar.tests.DesktopPortal'
# The portal's flag for suspend.
INHIBIT_SUSPEND = 4
# The one line a hold nobody took leaves on standard error.
UNKEPT = 'quillamar: could not keep the computer awake: '
WATCHER_TEMPLATE = os.path.join(HERE, 'status_notifier_watcher.py')
# Both private buses: no service directory, so nothing of the machine starts on them.
PRIVATE_BUS_CONFIG = os.path.join(HERE, 'private-bus.conf')
PYTHON = '/usr/bin/python3'  # the one that has dbusmock
TITLE = 'Quillamar - By www.quillamar.example'
MOCK_IFACE = 'org.freedesktop.DBus.Mock'
LOGIND = 'org.freedesktop.login1'
LOGIND_PATH = '/org/freedesktop/login1'
# Methods that ask logind for something; queries are left out.
POWER_METHODS = {'PowerOff', 'Reboot', 'Suspend', 'Hibernate', 'TerminateSession',
                 'HybridSleep', 'SuspendThenHibernate', 'KillSession', 'TerminateUser'}
MAIN_IFACE = 'org.freedesktop.login1.Manager'
SESSION_IFACE = 'org.freedesktop.login1.Session'
SESSION_PATH = '/org/freedesktop/login1/session/'
# The mock's sessions (logind_session_template.py).
GRAPHICAL_SESSION = 'e2e1'
TEXT_SESSION = 'e2e2'
# Error names as logind and the bus give them.
NOT_SUPPORTED = 'org.freedesktop.login1.SleepVerbNotSupported'
AUTH_REQUIRED = 'org.freedesktop.DBus.Error.InteractiveAuthorizationRequired'
BLOCKED = 'org.freedesktop.login1.BlockedByInhibitorLock'
NO_SESSION = 'org.freedesktop.login1.NoSessionForPID'
WATCHER = 'org.kde.StatusNotifierWatcher'
WATCHER_PATH = '/StatusNotifierWatcher'
ITEM_IFACE = 'org.kde.StatusNotifierItem'
ITEM_PATH = '/StatusNotifierItem'
MENU_IFACE = 'com.canonical.dbusmenu'
WAYLAND_SOCKET = 'wayland-e2e'
# The twips layout at 96 dpi (15 twips to the pixel).
COMBO_CENTRE = ((3840 + 1455 // 2) // 15, (420 + 300 // 2) // 15)
COMMAND1_CENTRE = ((4350 + 945 // 2) // 15, (60 + 270 // 2) // 15)
NOTIFICATIONS = 'org.freedesktop.Notifications'
NOTIFICATIONS_PATH = '/org/freedesktop/Notifications'
APP_ID = 'example.quillamar.shutdown'


_LIBC = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1
_PR_SET_PTRACER = 0x59616d61
_PR_SET_PTRACER_ANY = ctypes.c_ulong(-1)


def _die_with_driver():
    '''Run in each child before exec: a driver killed by CTest's timeout takes
    its X server, buses and programs with it; and where ptrace is kept to a
    process's ancestors, the driver's gdb may still read the child's stacks.'''
    _LIBC.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)
    _LIBC.prctl(_PR_SET_PTRACER, _PR_SET_PTRACER_ANY, 0, 0, 0)


def stacks_of(pid):
    '''Every thread's stack of a process that hangs, for the report.'''
    if shutil.which('gdb') is None:
        return '(no stacks: gdb is not installed)'
    try:
        result = subprocess.run(['gdb', '-p', str(pid), '-batch', '-ex', 'thread apply all bt'],
                                capture_output=True, text=True, timeout=120, check=False)
    except subprocess.TimeoutExpired:
        return '(no stacks: gdb did not finish within 120 s)'
    lines = [line for line in result.stdout.splitlines() if line.startswith(('Thread ', '#'))]
    return '\n'.join(lines) or f'(no stacks: gdb said {result.stderr.strip()!r})'


# Root ignores file modes; the program runs without the capabilities that do
# so, like an ordinary user, wherever a case needs an unreadable file or an
# unwritable folder.
WITHOUT_FILE_OVERRIDE = (['setpriv', '--bounding-set=-dac_override,-dac_read_search', '--']
                         if os.geteuid() == 0 else [])


class Failure(Exception):
    pass


class SetupError(Failure):
    pass


def wait_for(predicate, timeout, what, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f'timed out after {timeout} s waiting for {what}')
        time.sleep(interval)


def expect(condition, message):
    if not condition:
        raise Failure(message)


def plain(value):
    '''A D-Bus value as a plain Python value.'''
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, (dbus.Array, list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dict):
        return {plain(k): plain(v) for k, v in value.items()}
    if isinstance(value, (int, dbus.UInt32, dbus.Int32, dbus.UInt64, dbus.Int64)):
        return int(value)
    return value


class WestonProtocolLog:
    '''The xdg_toplevel windows that clients of a weston started with
    --logger-scopes=proto asked for, read from its log as it grows: each
    with its title, whether it is shown (configured, with a buffer on its
    surface), how often it asked to be minimised or moved, the sizes the
    compositor configured it to ((0, 0): the client's choice) and the window
    geometries it set. Client disconnections are not logged: a window of a
    client that is gone keeps its last state.'''

    REQUEST = re.compile(r'\]\[proto\] client (\w+) rq (\w+)@(\d+)\.(\w+)\((.*)\)$')
    CONFIGURE = re.compile(r'\]\[proto\] client (\w+) ev xdg_toplevel@(\d+)\.configure'
                           r'\((-?\d+), (-?\d+),')

    class Toplevel:
        def __init__(self, surface):
            self.surface = surface
            self.title = None
            self.configured = False
            self.shown = False
            self.destroyed = False
            self.minimise_requests = 0
            self.move_requests = 0
            self.configured_sizes = []
            self.geometries = []

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.toplevels = []
        self._surface_of = {}     # (client, xdg_surface id): wl_surface id
        self._by_role = {}        # (client, xdg_surface id): toplevel
        self._by_id = {}          # (client, xdg_toplevel id): toplevel
        self._by_surface = {}     # (client, wl_surface id): toplevel
        self._has_buffer = {}     # (client, wl_surface id): attached, not yet committed

    def update(self):
        try:
            with open(self.path, 'rb') as f:
                f.seek(self.offset)
                data = f.read()
        except FileNotFoundError:
            return self.toplevels
        end = data.rfind(b'\n') + 1
        self.offset += end
        for line in data[:end].decode('utf-8', 'replace').splitlines():
            match = self.REQUEST.search(line)
            if match:
                self._request(*match.groups())
                continue
            match = self.CONFIGURE.search(line)
            if match and (match[1], match[2]) in self._by_id:
                self._by_id[(match[1], match[2])].configured_sizes.append(
                    (int(match[3]), int(match[4])))
        return self.toplevels

    def _request(self, client, interface, oid, request, args):
        key = (client, oid)
        ids = re.findall(r'@(\d+)', args)
        if interface == 'xdg_wm_base' and request == 'get_xdg_surface':
            self._surface_of[(client, ids[0])] = ids[1]
        elif interface == 'xdg_surface' and request == 'get_toplevel':
            toplevel = self.Toplevel(self._surface_of.get(key))
            self._by_role[key] = toplevel
            self._by_id[(client, ids[0])] = toplevel
            self._by_surface[(client, toplevel.surface)] = toplevel
            self.toplevels.append(toplevel)
        elif interface == 'xdg_surface' and request == 'ack_configure':
            if key in self._by_role:
                self._by_role[key].configured = True
        elif interface == 'xdg_surface' and request == 'set_window_geometry':
            if key in self._by_role:
                _, _, width, height = (int(v) for v in args.split(', '))
                self._by_role[key].geometries.append((width, height))
        elif interface == 'xdg_toplevel' and key in self._by_id:
            toplevel = self._by_id[key]
            if request == 'set_title':
                toplevel.title = args[1:-1]
            elif request == 'set_minimized':
                toplevel.minimise_requests += 1
            elif request == 'move':
                toplevel.move_requests += 1
            elif request == 'destroy':
                toplevel.destroyed = True
                toplevel.shown = False
                del self._by_id[key]
        elif interface == 'wl_surface' and request == 'attach':
            self._has_buffer[key] = not args.startswith('nil')
        elif interface == 'wl_surface' and request == 'commit':
            toplevel = self._by_surface.get(key)
            if toplevel and toplevel.configured and not toplevel.destroyed and \
                    key in self._has_buffer:
                toplevel.shown = self._has_buffer.pop(key)


def outside_environment():
    '''The driver's environment without what leads to the machine's buses,
    displays and session.'''
    return {k: v for k, v in os.environ.items()
            if not k.startswith(('DBUS_', 'XDG_', 'QT_', 'WAYLAND_', 'DISPLAY'))}


# Set by --wayland: every sandbox of the run serves a Wayland display.
WAYLAND = False
# Set by --widget-tests: the Qt layer's widget test program.
WIDGET_TESTS = None


class Sandbox:
    def __init__(self, binary, tray=True, logind='mock', notifications=False, portal=None,
                 accessibility=False):
        '''tray: True for the display's own kind of tray host (trayer on X,
        a StatusNotifierWatcher on Wayland), 'sni' for a
        StatusNotifierWatcher on either, False for none.'''
        self.binary = binary
        self.wayland = WAYLAND
        self.tray = ('sni' if self.wayland else 'xembed') if tray is True else tray
        if self.tray not in ('xembed', 'sni', False):
            raise ValueError(f'unknown tray host {tray!r}')
        if self.wayland and self.tray == 'xembed':
            raise SetupError('an XEmbed tray needs X')
        self.logind = logind  # 'mock' records calls; 'silent' never answers
        # A notification daemon on the session bus: True for dbusmock's, which
        # answers at once; 'held' for one that answers when told to.
        self.notifications = notifications
        # A desktop portal with an inhibitor: how it answers Inhibit
        # (desktop_portal.py --answer), or None for no portal.
        self.portal = portal
        # An accessibility bus with its registry, as a desktop with a screen
        # reader runs them; the program's bridge to it is on.
        self.accessibility = accessibility
        self.dir = tempfile.mkdtemp(prefix='quillamar-e2e-')
        self.procs = []
        self.apps = []
        self.x = None
        self.weston = None
        self.windows_before_start = 0
        self.session = None
        self.env = None

    # ----- set-up -----------------------------------------------------------
    def __enter__(self):
        try:
            runtime = os.path.join(self.dir, 'runtime')
            os.mkdir(runtime, 0o700)
            if self.wayland:
                self._start_weston(runtime)
            else:
                self._start_xvfb()
            self.system_address = self._start_bus('system')
            self.session_address = self._start_bus('session')
            self.config = os.path.join(self.dir, 'config')
            os.mkdir(self.config)
            self.tmp = os.path.join(self.dir, 'tmp')
            os.mkdir(self.tmp)
            env = outside_environment()
            env.update({
                'DBUS_SYSTEM_BUS_ADDRESS': self.system_address,
                'DBUS_SESSION_BUS_ADDRESS': self.session_address,
                'XDG_RUNTIME_DIR': runtime,
                'XDG_CONFIG_HOME': self.config,
                'TMPDIR': self.tmp,
                'NO_AT_BRIDGE': '1',
            })
            if self.wayland:
                env.update({'WAYLAND_DISPLAY': WAYLAND_SOCKET, 'QT_QPA_PLATFORM': 'wayland'})
            else:
                env.update({'DISPLAY': self.display_name, 'QT_QPA_PLATFORM': 'xcb',
                            'QT_XCB_NO_MITSHM': '1'})
            self.env = env
            if self.logind == 'silent':
                self._start_silent_logind()
            else:
                self._start_logind()
            if self.tray == 'xembed':
                self._start_trayer()
            elif self.tray == 'sni':
                self.start_watcher()
            if self.notifications:
                self._start_notification_daemon()
            if self.portal:
                self._start_portal()
            if self.accessibility:
                self._start_accessibility_bus()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _log(self, name):
        return open(os.path.join(self.dir, name + '.log'), 'wb')

    def _spawn(self, argv, **kwargs):
        proc = subprocess.Popen(argv, preexec_fn=_die_with_driver, **kwargs)
        self.procs.append(proc)
        return proc

    @staticmethod
    def _read_line(fd, timeout, what):
        data = b''
        deadline = time.monotonic() + timeout
        while not data.endswith(b'\n'):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise SetupError(f'{what} did not start')
            chunk = os.read(fd, 256)
            if not chunk:
                raise SetupError(f'{what} exited during start-up')
            data += chunk
        return data.decode().strip()

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        self._spawn(['Xvfb', '-displayfd', str(write_end), '-screen', '0', '1024x768x24',
                     '-nolisten', 'tcp', '-noreset'],
                    pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=self._log('xvfb'))
        os.close(write_end)
        number = self._read_line(read_end, 20, 'Xvfb')
        os.close(read_end)
        self.display_name = ':' + number
        self.x = xdisplay.Display(self.display_name)
        self.root = self.x.screen().root
        self.atoms = {name: self.x.intern_atom(name) for name in
                      ('WM_PROTOCOLS', 'WM_DELETE_WINDOW', '_NET_WM_NAME', 'UTF8_STRING',
                       '_NET_SYSTEM_TRAY_S0')}

    def _weston_options(self, env):
        '''weston's backend and configuration (env is weston's own).'''
        return ['--backend=headless-backend.so', '--no-config']

    def _start_weston(self, runtime):
        '''A weston serving WAYLAND_SOCKET in the case's runtime folder (a
        headless one unless _weston_options says otherwise); every request of
        its clients goes to its log.'''
        log = os.path.join(self.dir, 'weston.log')
        env = dict(outside_environment(), XDG_RUNTIME_DIR=runtime)
        self._spawn(['weston', *self._weston_options(env), '--socket=' + WAYLAND_SOCKET,
                     '--idle-time=0', '--log=' + log, '--logger-scopes=log,proto'],
                    env=env, stdout=subprocess.DEVNULL, stderr=self._log('weston-err'))
        socket_path = os.path.join(runtime, WAYLAND_SOCKET)

        def accepting():
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
                return probe.connect_ex(socket_path) == 0
        try:
            wait_for(accepting, 20, 'weston to take clients')
        except Failure as e:
            raise SetupError(str(e)) from e
        self.weston = WestonProtocolLog(log)

    def _start_bus(self, name):
        socket = os.path.join(self.dir, name + '.sock')
        proc = self._spawn(['dbus-daemon', '--config-file=' + PRIVATE_BUS_CONFIG,
                            '--nofork', '--nopidfile',
                            '--address=unix:path=' + socket, '--print-address=1'],
                           stdout=subprocess.PIPE, stderr=self._log(name + '-bus'))
        address = self._read_line(proc.stdout.fileno(), 20, f'private {name} bus')
        if not address.startswith('unix:path=' + self.dir):
            raise SetupError(f'private {name} bus came up at an unexpected address: {address}')
        bus = dbus.bus.BusConnection(address)
        try:
            activatable = [str(n) for n in bus.list_activatable_names()]
        finally:
            bus.close()
        if activatable != ['org.freedesktop.DBus']:
            raise SetupError(f'the private {name} bus would start services of the machine: '
                             f'{activatable}')
        return address

    def system_bus(self):
        return dbus.bus.BusConnection(self.system_address)

    def _wait_for_logind(self, what):
        bus = self.system_bus()
        try:
            wait_for(lambda: bus.name_has_owner(LOGIND), 20, what)
        except Failure as e:
            raise SetupError(str(e)) from e
        finally:
            bus.close()

    def _start_logind(self):
        env = dict(self.env)
        self._spawn([PYTHON, '-m', 'dbusmock', '--template', TEMPLATE],
                    env=env, stdout=self._log('logind'), stderr=subprocess.STDOUT)
        self._wait_for_logind('the mock logind')
        # It must be the mock answering, on the private bus; its own set-up
        # calls are forgotten.
        bus = self.system_bus()
        try:
            bus.get_object(LOGIND, LOGIND_PATH).ClearCalls(dbus_interface=MOCK_IFACE)
        except dbus.exceptions.DBusException as e:
            raise SetupError(f'the private bus does not serve the mock logind: {e}') from e
        finally:
            bus.close()

    def _start_silent_logind(self):
        self.silent_log = os.path.join(self.dir, 'silent-logind.log')
        self._spawn([PYTHON, SILENT_LOGIND, self.system_address], env=self.env,
                    stdout=open(self.silent_log, 'wb'), stderr=self._log('silent-logind-err'))
        self._wait_for_logind('the silent logind')

    def _start_notification_daemon(self):
        if self.notifications == 'held':
            argv = [PYTHON, HELD_NOTIFICATIONS, self.session_address]
        else:
            argv = [PYTHON, '-m', 'dbusmock', '--template', 'notification_daemon']
        self._spawn(argv, env=self.env, stdout=self._log('notifications'),
                    stderr=subprocess.STDOUT)
        try:
            wait_for(lambda: self.session_bus().name_has_owner(NOTIFICATIONS), 20,
                     'the notification daemon')
        except Failure as e:
            raise SetupError(str(e)) from e

    def _notification_daemon(self, call):
        return call(self.session_bus().get_object(NOTIFICATIONS, NOTIFICATIONS_PATH))

    def notification_calls(self):
        '''Every call the notification daemon took since it started, in
        order; its ids count its Notify calls from 1.'''
        if self.notifications == 'held':
            calls = json.loads(self._notification_daemon(
                lambda m: m.Calls(dbus_interface=HELD_IFACE)))
            return [(name, args) for name, args in calls]
        calls = self._notification_daemon(lambda m: m.GetCalls(dbus_interface=MOCK_IFACE))
        return [(str(name), plain(args)) for _, name, args in calls]

    def release_notifications(self):
        '''The held server answers every Notify it holds.'''
        self._notification_daemon(lambda m: m.Release(dbus_interface=HELD_IFACE))

    def choose_in_notification(self, notification_id, action):
        '''What the server sends when the user picks one of the notification's actions.'''
        self._notification_daemon(lambda m: m.EmitSignal(
            NOTIFICATIONS, 'ActionInvoked', 'us', [dbus.UInt32(notification_id), action],
            dbus_interface=MOCK_IFACE))

    def _start_accessibility_bus(self):
        '''AT-SPI's own bus, launched for the private session bus, and its
        registry started on it by hand: nothing is activated.'''
        self._spawn([ATSPI_BUS_LAUNCHER, '--launch-immediately'], env=self.env,
                    stdout=self._log('atspi-bus'), stderr=subprocess.STDOUT)
        try:
            wait_for(lambda: self.session_bus().name_has_owner('org.a11y.Bus'), 20,
                     'the accessibility bus')
        except Failure as e:
            raise SetupError(str(e)) from e
        self._spawn([ATSPI_REGISTRY], env=self.env, stdout=self._log('atspi-registry'),
                    stderr=subprocess.STDOUT)
        self.env.pop('NO_AT_BRIDGE', None)
        self.env['QT_LINUX_ACCESSIBILITY_ALWAYS_ON'] = '1'

    def accessible_tree(self, timeout=20):
        '''The program's accessible tree as a screen reader reads it.'''
        def read():
            result = subprocess.run([PYTHON, ATSPI_TREE, 'quillamar'], env=self.env,
                                    capture_output=True, text=True, timeout=20, check=False)
            return json.loads(result.stdout) if result.returncode == 0 else None
        return wait_for(read, timeout, 'the program on the accessibility bus', interval=0.2)

    def _start_portal(self):
        self._spawn([PYTHON, DESKTOP_PORTAL, self.session_address, self.system_address,
                     '--answer', self.portal],
                    env=self.env, stdout=self._log('portal'), stderr=subprocess.STDOUT)
        try:
            wait_for(lambda: self.session_bus().name_has_owner(PORTAL), 20, 'the desktop portal')
        except Failure as e:
            raise SetupError(str(e)) from e

    def _desktop_portal(self):
        return self.session_bus().get_object(PORTAL, PORTAL_PATH, introspect=False)

    def portal_calls(self, method):
        '''The arguments of every call of method the portal took, in order.'''
        calls = json.loads(self._desktop_portal().Calls(dbus_interface=PORTAL_IFACE))
        return [args for name, args in calls if name == method]

    def portal_held(self):
        '''The request objects the portal holds an inhibitor for now.'''
        return [str(path) for path in self._desktop_portal().Held(dbus_interface=PORTAL_IFACE)]

    def silent_logind_calls(self):
        with open(self.silent_log, encoding='utf-8') as f:
            return [line.strip() for line in f if line.strip()]

    def session_bus(self):
        '''One connection to the private session bus, for the sandbox's life.'''
        if self.session is None:
            self.session = dbus.bus.BusConnection(self.session_address)
        return self.session

    def start_watcher(self, host=True):
        '''A StatusNotifierWatcher; without host, one that has no host
        registered (a panel that is not running).'''
        parameters = [] if host else ['--parameters', '{"host": false}']
        self._spawn([PYTHON, '-m', 'dbusmock', '--template', WATCHER_TEMPLATE, *parameters],
                    env=self.env, stdout=self._log('watcher'), stderr=subprocess.STDOUT)
        try:
            wait_for(lambda: self.session_bus().name_has_owner(WATCHER), 20,
                     'the StatusNotifierWatcher')
        except Failure as e:
            raise SetupError(str(e)) from e

    def _start_trayer(self):
        self._spawn(['trayer', '--edge', 'top', '--align', 'left', '--widthtype', 'pixel',
                     '--width', '64', '--heighttype', 'pixel', '--height', '32',
                     '--SetDockType', 'false', '--SetPartialStrut', 'false',
                     '--transparent', 'false', '--expand', 'false'],
                    env=self.env, stdout=subprocess.DEVNULL, stderr=self._log('trayer'))
        atom = self.atoms['_NET_SYSTEM_TRAY_S0']
        try:
            wait_for(lambda: self.x.get_selection_owner(atom) != X.NONE, 20, 'the tray host')
        except Failure as e:
            raise SetupError(str(e)) from e

    def __exit__(self, *exc):
        for proc in self.apps + list(reversed(self.procs)):
            if proc.poll() is None:
                proc.terminate()
        for proc in self.apps + list(reversed(self.procs)):
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        for connection in (self.x, self.session):
            if connection is not None:
                try:
                    connection.close()
                except Exception:  # pylint: disable=broad-except
                    pass
        if exc and exc[0] is not None and os.environ.get('QUILLAMAR_E2E_KEEP'):
            print(f'sandbox kept in {self.dir}')
        else:
            shutil.rmtree(self.dir, ignore_errors=True)
        return False

    # ----- the program --------------------------------------------------------
    def start_app(self, *args, env=None, prefix=(), gate=None):
        '''Starts the program; with gate (a pipe's read end) a shell holds it
        just before exec until the driver writes a line to the pipe.'''
        if self.wayland:
            self.windows_before_start = len(self.weston.update())
        argv, fds = [*prefix, self.binary, *args], ()
        if gate is not None:
            argv = ['/bin/sh', '-c', f'read _ <&{gate} && exec "$@" {gate}<&-', 'sh', *argv]
            fds = (gate,)
        proc = subprocess.Popen(argv, env=env or self.env, pass_fds=fds,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                preexec_fn=_die_with_driver)
        self.apps.append(proc)
        return proc

    @staticmethod
    def wait_exit(proc, timeout, what):
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired as e:
            raise Failure(f'{what}: the program did not end within {timeout} s; where its '
                          f'threads are:\n{stacks_of(proc.pid)}') from e
        return proc.returncode, out.decode(), err.decode()

    def _mock(self, call):
        bus = self.system_bus()
        try:
            return call(bus.get_object(LOGIND, LOGIND_PATH))
        finally:
            bus.close()

    def logind_calls(self, all_methods=False):
        calls = self._mock(lambda m: m.GetCalls(dbus_interface=MOCK_IFACE))
        result = [(str(name), plain(args)) for _, name, args in calls]
        if all_methods:
            return result
        return [call for call in result if call[0] in POWER_METHODS]

    def clear_calls(self):
        self._mock(lambda m: m.ClearCalls(dbus_interface=MOCK_IFACE))

    def refuse(self, method, signature, error, text):
        '''From now on the mock answers method with the D-Bus error error.'''
        code = f'raise dbus.exceptions.DBusException({text!r}, name={error!r})'
        self._mock(lambda m: m.AddMethod(MAIN_IFACE, method, signature, '', code,
                                         dbus_interface=MOCK_IFACE))

    def answer(self, method, value):
        '''From now on the mock answers method (a Can* query) with value.'''
        self._mock(lambda m: m.AddMethod(MAIN_IFACE, method, '', 's', f'ret = {value!r}',
                                         dbus_interface=MOCK_IFACE))

    def add_inhibitor(self, what, who, why, mode):
        self._mock(lambda m: m.AddInhibitor(what, who, why, mode, dbus_interface=MOCK_IFACE))

    def place_in_session(self, pid, session):
        self._mock(lambda m: m.SetSessionOfProcess(dbus.UInt32(pid), session,
                                                   dbus_interface=MOCK_IFACE))

    def remove_sessions(self):
        for session in (GRAPHICAL_SESSION, TEXT_SESSION):
            self._mock(lambda m, s=session: m.RemoveObject(SESSION_PATH + s,
                                                           dbus_interface=MOCK_IFACE))

    def session_states(self):
        bus = self.system_bus()
        try:
            return {s: str(bus.get_object(LOGIND, SESSION_PATH + s).Get(
                SESSION_IFACE, 'State', dbus_interface='org.freedesktop.DBus.Properties'))
                for s in (GRAPHICAL_SESSION, TEXT_SESSION)}
        finally:
            bus.close()

    def settings_path(self):
        return os.path.join(self.config, 'Quillamar', 'Quillamar.conf')

    def store_choice(self, name):
        os.makedirs(os.path.dirname(self.settings_path()), exist_ok=True)
        with open(self.settings_path(), 'w', encoding='utf-8') as f:
            f.write(f'[Type]\nShutdownType={name}\n')

    def store_settings(self, choice, warning):
        '''The stored choice and the warning's [Warning] Seconds.'''
        self.store_choice(choice)
        with open(self.settings_path(), 'a', encoding='utf-8') as f:
            f.write(f'\n[Warning]\nSeconds={warning}\n')

    def store_keep_awake(self, value):
        '''[Countdown] KeepAwake beside what is stored already.'''
        os.makedirs(os.path.dirname(self.settings_path()), exist_ok=True)
        with open(self.settings_path(), 'a', encoding='utf-8') as f:
            f.write(f'\n[Countdown]\nKeepAwake={value}\n')

    def stored_choice(self):
        path = self.settings_path()
        if not os.path.exists(path):
            return None
        with open(path, encoding='utf-8') as f:
            for line in f:
                if line.startswith('ShutdownType='):
                    return line.strip().split('=', 1)[1]
        return None

    # ----- X -------------------------------------------------------------------
    def _windows(self, window=None):
        window = window or self.root
        try:
            children = window.query_tree().children
        except xerror.XError:
            return
        for child in children:
            yield child
            yield from self._windows(child)

    def _title(self, window):
        try:
            prop = window.get_full_property(self.atoms['_NET_WM_NAME'], self.atoms['UTF8_STRING'])
            if prop is not None:
                return prop.value.decode('utf-8', 'replace')
            name = window.get_wm_name()
            return name if isinstance(name, str) else None
        except xerror.XError:
            return None

    def _viewable(self, window):
        try:
            return window.get_attributes().map_state == X.IsViewable
        except xerror.XError:
            return False

    def main_windows(self):
        if self.wayland:
            # A program that ended leaves its last window state in the log:
            # only windows made since the last start count.
            return [t for t in self.weston.update()[self.windows_before_start:]
                    if t.title == TITLE and not t.destroyed]
        return [w for w in self.root.query_tree().children if self._title(w) == TITLE]

    def main_window(self, timeout=10):
        return wait_for(lambda: (self.main_windows() or [None])[0], timeout, 'the main window')

    def watch_root(self):
        '''From now on, collect what clients tell the window manager (map,
        unmap, iconify requests); earlier events are dropped.'''
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask | X.StructureNotifyMask)
        self.x.sync()
        self.root_events()

    def root_events(self):
        self.x.sync()
        events = []
        while self.x.pending_events():
            events.append(self.x.next_event())
        return events

    def iconify_requests(self, events, window):
        '''ICCCM WM_CHANGE_STATE(IconicState) messages of window among events.'''
        change_state = self.x.intern_atom('WM_CHANGE_STATE')
        return [e for e in events if e.type == X.ClientMessage and e.window == window and
                e.client_type == change_state and e.data[1][0] == 3]

    def window_shown(self, window):
        if self.wayland:
            self.weston.update()
            return window.shown
        return self._viewable(window)

    def watch_windows(self):
        '''From now on, note the windows that clients map.'''
        if self.wayland:
            self.watched_from = len(self.weston.update())
        else:
            self.watch_root()

    def windows_mapped(self):
        '''The windows mapped (on Wayland: created) since watch_windows().'''
        if self.wayland:
            return self.weston.update()[self.watched_from:]
        return [e.window for e in self.root_events() if e.type == X.MapNotify]

    def tray_icon(self, timeout=10):
        '''The icon window that Qt embedded in trayer, or the service of the
        StatusNotifierItem that answers.'''
        if self.tray == 'sni':
            return self.status_notifier_item(timeout)
        trayer_windows = [w for w in self.root.query_tree().children
                          if (w.get_wm_class() or ('', ''))[1].lower() == 'trayer']

        def find():
            for top in trayer_windows:
                for window in self._windows(top):
                    cls = None
                    try:
                        cls = window.get_wm_class()
                    except xerror.XError:
                        pass
                    if cls and 'quillamar' in (cls[0] + cls[1]).lower() and \
                            self._viewable(window):
                        return window
            return None
        return wait_for(find, timeout, 'the tray icon')

    def tray_icon_present(self):
        try:
            self.tray_icon(timeout=0)
            return True
        except Failure:
            return False

    # ----- StatusNotifierItem --------------------------------------------------
    def status_notifier_item(self, timeout=10):
        '''The bus name of the last item registered with the watcher, once its
        object answers there.'''
        def find():
            names = self.registered_items()
            if not names:
                return None
            # Qt registers its connection's name; the object path is fixed.
            expect(not names[-1].startswith('/'), f'item registered by path: {names[-1]}')
            try:
                self.item_property('Id', names[-1])
            except dbus.exceptions.DBusException:
                return None
            return names[-1]
        return wait_for(find, timeout, 'the StatusNotifierItem')

    def registered_items(self):
        '''What was handed to the watcher's RegisterStatusNotifierItem.'''
        bus = self.session_bus()
        if not bus.name_has_owner(WATCHER):
            return []
        calls = bus.get_object(WATCHER, WATCHER_PATH).GetCalls(dbus_interface=MOCK_IFACE)
        return [str(args[0]) for _, method, args in calls
                if method == 'RegisterStatusNotifierItem']

    def _item(self, service=None):
        return self.session_bus().get_object(service or self.status_notifier_item(), ITEM_PATH,
                                             introspect=False)

    def item_property(self, name, service=None):
        return self._item(service).Get(ITEM_IFACE, name, dbus_interface=dbus.PROPERTIES_IFACE)

    def activate_item(self):
        '''A left click on the item, as the host reports it.'''
        self._item().Activate(0, 0, dbus_interface=ITEM_IFACE)

    def _menu(self):
        service = self.status_notifier_item()
        return self.session_bus().get_object(service, self.item_property('Menu', service))

    def menu_entries(self):
        '''(id, label) of the exported menu's visible entries, in menu order.'''
        _, (_, _, children) = self._menu().GetLayout(0, -1, [], dbus_interface=MENU_IFACE)
        return [(int(child[0]), str(child[1].get('label', ''))) for child in children
                if child[1].get('visible', True)]

    def click_menu_entry(self, label, may_end=False):
        '''What the host sends when the user picks an entry; with may_end, the
        program may end before it answers.'''
        entries = {name: number for number, name in self.menu_entries()}
        expect(label in entries, f'no "{label}" in the exported menu: {list(entries)}')
        try:
            self._menu().Event(entries[label], 'clicked', dbus.Int32(0, variant_level=1),
                               dbus.UInt32(0), dbus_interface=MENU_IFACE)
        except dbus.exceptions.DBusException as e:
            if not may_end or e.get_dbus_name() != 'org.freedesktop.DBus.Error.NoReply':
                raise

    def centre_of(self, window):
        geometry = window.get_geometry()
        origin = window.translate_coords(self.root, 0, 0)
        return (-origin.x + geometry.width // 2, -origin.y + geometry.height // 2)

    def xdotool(self, *args):
        subprocess.run(['xdotool', *args], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def click(self, x, y, button=1):
        self.xdotool('mousemove', str(x), str(y), 'click', str(button))

    def close_box(self, window):
        '''What a window manager sends when the user closes the window.'''
        event = protocol.event.ClientMessage(
            window=window, client_type=self.atoms['WM_PROTOCOLS'],
            data=(32, [self.atoms['WM_DELETE_WINDOW'], X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        self.x.flush()

    def refusal_box(self, timeout=20):
        '''The viewable dialog window titled like the main window.'''
        window_type = self.x.intern_atom('_NET_WM_WINDOW_TYPE')
        dialog = self.x.intern_atom('_NET_WM_WINDOW_TYPE_DIALOG')

        def find():
            for window in self.root.query_tree().children:
                if self._title(window) != TITLE or not self._viewable(window):
                    continue
                try:
                    types = window.get_full_property(window_type, X.AnyPropertyType)
                except xerror.XError:
                    continue
                if types is not None and dialog in types.value:
                    return window
            return None
        return wait_for(find, timeout, 'the message box of the refusal')

    def dismiss(self, window):
        '''Return on the box, as a user would press it; pressed again until the box goes.'''
        def gone():
            return not self._viewable(window)
        for _ in range(5):
            self.xdotool('windowfocus', str(window.id))
            self.xdotool('key', 'Return')
            try:
                wait_for(gone, 3, 'the box to go')
                return
            except Failure:
                continue
        raise Failure('Return did not dismiss the message box')

    def popup_menu_shown(self):
        try:
            self.popup_menu(timeout=0)
            return True
        except Failure:
            return False

    def popup_menu(self, timeout=10):
        '''The viewable override-redirect window of a QMenu.'''
        def find():
            for window in self.root.query_tree().children:
                try:
                    attributes = window.get_attributes()
                except xerror.XError:
                    continue
                if attributes.override_redirect and attributes.map_state == X.IsViewable:
                    cls = window.get_wm_class() or ('', '')
                    if 'quillamar' in (cls[0] + cls[1]).lower():
                        return window
            return None
        return wait_for(find, timeout, 'the popup menu')


# ----- cases ------------------------------------------------------------------

def expect_clean_exit(sandbox, proc, timeout, what, quiet=True):
    '''Exit status 0; with quiet, nothing on standard error either: a normal
    run prints no toolkit warnings.'''
    code, out, err = sandbox.wait_exit(proc, timeout, what)
    expect(code == 0, f'{what}: exit status {code}\nstdout: {out}\nstderr: {err}')
    expect(not quiet or not err, f'{what}: printed on standard error:\n{err}')
    return out


def expect_refusal(box, app, message, what, timeout=30, unkept=False):
    '''The program shows message in a box, with its tray icon already gone,
    waits there, prints the same line on standard error and, once the box is
    dismissed, ends with status 1. With unkept, the system that refuses the
    request could not keep the machine awake either, which one line before it
    says.'''
    window = box.refusal_box(timeout)
    expect(not box.tray_icon_present(), f'{what}: the tray icon was still there under the box')
    expect(app.poll() is None, f'{what}: the program did not wait for the box')
    box.dismiss(window)
    code, _, err = box.wait_exit(app, 10, f'{what} after the box')
    lines = [line for line in err.splitlines() if line.startswith('quillamar:')]
    expected = [f'quillamar: {message}']
    if unkept:
        expect(len(lines) == 2 and lines[0].startswith(UNKEPT), f'{what}: standard error {err!r}')
        lines = lines[1:]
    expect(lines == expected, f'{what}: standard error {err!r}')
    expect(code == 1, f'{what}: exit status {code}')


def action_case(action, expected):
    def run(binary):
        with Sandbox(binary) as box:
            box.store_choice(action)
            started = time.monotonic()
            app = box.start_app('0:0:2')
            window = box.main_window()
            wait_for(lambda: box.window_shown(window), 10, 'the window to show while counting down')
            expect_clean_exit(box, app, 20, f'{action} at zero')
            took = time.monotonic() - started
            expect(1.5 < took, f'{action}: ended after {took:.1f} s, before the countdown ran')
            calls = box.logind_calls()
            expect(calls == expected, f'{action}: logind calls {calls}, expected {expected}')
            print(f'{action}: {calls} after {took:.1f} s')
    return run


def case_logoff(binary):
    '''Log-off ends the session logind resolves as "auto": the program's own
    session when it has one, else the user's graphical session, as for a
    program a desktop started in a user scope without XDG_SESSION_ID.'''
    for where, session in (('inside the text session', TEXT_SESSION),
                           ('outside any session', None)):
        with Sandbox(binary) as box:
            box.store_choice('Logoff')
            expect('XDG_SESSION_ID' not in box.env, 'the sandbox passed on XDG_SESSION_ID')
            app = box.start_app('0:0:2')
            if session:
                box.place_in_session(app.pid, session)
            box.main_window()
            expect_clean_exit(box, app, 20, f'log-off {where}')
            calls = box.logind_calls()
            expect(calls == [('TerminateSession', ['auto'])], f'log-off {where}: calls {calls}')
            ended = session or GRAPHICAL_SESSION
            states = box.session_states()
            expect(states[ended] == 'closing' and
                   all(state != 'closing' for s, state in states.items() if s != ended),
                   f'log-off {where}: sessions {states}, expected {ended} to end')
            print(f'log-off {where}: ended session {ended}')


# What each refusal case sets up in the mock, the request it makes, and the
# message the user reads.
REFUSALS = [
    # name, stored choice, arguments, set-up, expected power calls, message
    ('power-off needs authentication', 'Shutdown', '0:0:2',
     lambda box: (box.refuse('PowerOff', 'b', AUTH_REQUIRED, 'Interactive authentication required.'),
                  # Neither of these holds up a power-off.
                  box.add_inhibitor('shutdown', 'Backup', 'Copying files', 'delay'),
                  box.add_inhibitor('sleep', 'Videos', 'Playing a film', 'block')),
     [('PowerOff', [False])],
     'Power off was refused: it needs authentication, or other users are logged in '
     f'({AUTH_REQUIRED})'),
    ('restart blocked by an inhibitor', 'Reboot', '0:0:2',
     lambda box: (box.refuse('Reboot', 'b', BLOCKED, 'Operation denied due to active block inhibitor'),
                  box.add_inhibitor('sleep:shutdown', 'Updates', 'Installing updates', 'block')),
     [('Reboot', [False])],
     f'Restart was refused: it is blocked by "Updates": Installing updates ({BLOCKED})'),
    ('hibernation not supported', 'Hibernate', '0:0:2',
     lambda box: box.refuse('Hibernate', 'b', NOT_SUPPORTED, 'Sleep verb "hibernate" not supported'),
     [('Hibernate', [False])],
     f'Hibernate was refused: it is not supported on this machine ({NOT_SUPPORTED})'),
    ('suspend held up by an inhibitor', 'Sleep', '0:0:2',
     lambda box: (box.refuse('Suspend', 'b', AUTH_REQUIRED, 'Interactive authentication required.'),
                  box.add_inhibitor('sleep', 'Videos', 'Playing a film', 'block')),
     [('Suspend', [False])],
     f'Suspend was refused: it is blocked by "Videos": Playing a film ({AUTH_REQUIRED})'),
    ('log-off with no session at all', 'Logoff', '0:0:2',
     lambda box: box.remove_sessions(),
     [('TerminateSession', ['auto'])],
     f'Log off was refused: there is no session to end ({NO_SESSION})'),
    ('/sleepnow not supported', 'Reboot', '/sleepnow',
     lambda box: box.refuse('Suspend', 'b', NOT_SUPPORTED, 'Sleep verb "suspend" not supported'),
     [('Suspend', [False])],
     f'Suspend was refused: it is not supported on this machine ({NOT_SUPPORTED})'),
]


def case_refusals(binary):
    for name, stored, argument, set_up, expected, message in REFUSALS:
        with Sandbox(binary) as box:
            box.store_choice(stored)
            set_up(box)
            box.watch_root()
            app = box.start_app(argument)
            if argument != '/sleepnow':
                box.tray_icon()
            expect_refusal(box, app, message, name)
            calls = box.logind_calls()
            expect(calls == expected, f'{name}: logind calls {calls}, expected {expected}')
            if argument == '/sleepnow':
                main = [w.id for w in box.main_windows()]
                mapped = [e.window.id for e in box.root_events()
                          if e.type == X.MapNotify and e.window.id in main]
                expect(not mapped, f'{name}: the main window was shown')
            print(f'{name}: "{message}", exit status 1')


def case_refusal_signal(binary):
    '''A termination signal while the box is up ends the program at once, with
    the refusal's status.'''
    with Sandbox(binary) as box:
        box.store_choice('Shutdown')
        box.refuse('PowerOff', 'b', AUTH_REQUIRED, 'Interactive authentication required.')
        app = box.start_app('0:0:1')
        window = box.refusal_box()
        app.send_signal(signal.SIGTERM)
        code, _, err = box.wait_exit(app, 5, 'SIGTERM while the box is up')
        expect(code == 1, f'SIGTERM while the box is up: exit status {code}\nstderr: {err}')
        wait_for(lambda: not box._viewable(window), 5, 'the box to go with the program')
        calls = box.logind_calls()
        expect(calls == [('PowerOff', [False])], f'logind calls {calls}')


def case_sleepnow(binary):
    with Sandbox(binary) as box:
        box.watch_windows()
        app = box.start_app('/SleepNow')
        expect_clean_exit(box, app, 15, '/sleepnow')
        calls = box.logind_calls()
        expect(calls == [('Suspend', [False])], f'/sleepnow: logind calls {calls}')
        mapped = box.windows_mapped()
        expect(not mapped, f'/sleepnow mapped {len(mapped)} window(s)')
        expect(not box.tray_icon_present(), '/sleepnow left a tray icon')


def case_second_copy(binary):
    with Sandbox(binary) as box:
        first = box.start_app()
        box.main_window()
        for args in (['/sleepnow'], ['0:0:1'], []):
            second = box.start_app(*args)
            expect_clean_exit(box, second, 10, f'second copy {args}')
        time.sleep(1.5)  # a countdown the second copy might have started would be over
        expect(first.poll() is None, 'the first copy ended')
        expect(box.logind_calls() == [], f'requests were made: {box.logind_calls()}')
        first.send_signal(signal.SIGTERM)
        expect_clean_exit(box, first, 10, 'first copy after SIGTERM')


def start_together(box, count, *args):
    '''Starts count copies that are all held just before exec, then lets them
    go at the same instant.'''
    gate, release = os.pipe()
    try:
        copies = [box.start_app(*args, gate=gate) for _ in range(count)]
        time.sleep(0.2)  # every shell is waiting on the pipe
        os.write(release, b'\n' * count)
    finally:
        os.close(gate)
        os.close(release)
    return copies


def case_simultaneous_starts(binary):
    with Sandbox(binary, tray=False) as box:
        for _ in range(3):
            copies = start_together(box, 8)
            wait_for(lambda: sum(c.poll() is not None for c in copies) >= 7, 20,
                     'all but one copy to end')
            time.sleep(0.5)
            running = [c for c in copies if c.poll() is None]
            expect(len(running) == 1, f'{len(running)} copies kept running')
            codes = [c.returncode for c in copies if c is not running[0]]
            expect(codes == [0] * 7, f'the copies that gave way ended with {codes}')
            box.main_window()
            expect(len(box.main_windows()) == 1, f'{len(box.main_windows())} windows')
            running[0].send_signal(signal.SIGTERM)
            expect_clean_exit(box, running[0], 10, 'the surviving copy')
            wait_for(lambda: not box.main_windows(), 5, 'the window to go')
        expect(box.logind_calls() == [], 'requests were made')


def case_stale_lock(binary):
    with Sandbox(binary) as box:
        lock = os.path.join(box.env['XDG_RUNTIME_DIR'], 'quillamar.lock')
        killed = box.start_app()
        box.main_window()
        expect(os.path.exists(lock), f'no lock at {lock}')
        killed.kill()
        killed.wait()
        wait_for(lambda: not box.main_windows(), 5, 'the killed copy\'s window to go')
        expect(os.path.exists(lock), 'the killed copy left no lock behind')

        heir = box.start_app('0:0:3')
        box.main_window()
        expect(heir.poll() is None, 'a stale lock stopped the next copy')
        third = box.start_app()
        expect_clean_exit(box, third, 10, 'a copy beside the one that took the lock over')
        expect_clean_exit(box, heir, 15, 'the copy that took the lock over, at zero')
        calls = box.logind_calls()
        expect(calls == [('PowerOff', [False])], f'logind calls {calls}')


def case_no_tray_host(binary):
    '''No tray host at all, then a StatusNotifierWatcher with no host
    registered, with which Qt makes no StatusNotifierItem either.'''
    with Sandbox(binary, tray=False) as box:
        for host in ('no tray host', 'a watcher without a host'):
            if host != 'no tray host':
                box.start_watcher(host=False)
            app = box.start_app('0:0:5')
            window = box.main_window()
            wait_for(lambda: box.window_shown(window), 10, f'{host}: the window to show')
            # A headless compositor takes no input: there the case shows that
            # the program runs without an icon, and quietly.
            if not box.wayland:
                box.watch_root()
                box.close_box(window)
                # A hidden window could never come back without an icon: it
                # asks the window manager to iconify it instead, and stays
                # mapped meanwhile.
                events = []
                wait_for(lambda: events.extend(box.root_events()) or
                         box.iconify_requests(events, window), 10,
                         f'{host}: a request to minimise the window')
                unmapped = [e for e in events if e.type == X.UnmapNotify and e.window == window]
                expect(not unmapped, f'{host}: the close box hid the window')
                expect(app.poll() is None, f'{host}: the close box ended the program')
            expect_clean_exit(box, app, 20, f'{host}: the countdown')
            expect(not box.registered_items(), f'{host}: an item registered')
            calls = box.logind_calls()
            expect(calls == [('PowerOff', [False])], f'{host}: logind calls {calls}')
            box.clear_calls()


def run_widget_tests(box, tests, count, timeout=60):
    '''Runs the widget tests that the gtest filter tests names (count of
    them) in the sandbox's environment. A run that does not end is reported
    with the last step it printed and where its threads are.'''
    expect(WIDGET_TESTS, 'this case needs --widget-tests')
    proc = subprocess.Popen([WIDGET_TESTS, '--gtest_filter=' + tests], env=box.env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            preexec_fn=_die_with_driver)
    box.apps.append(proc)
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired as e:
        stacks = stacks_of(proc.pid)
        proc.kill()
        out, err = proc.communicate()
        steps = [line for line in out.splitlines() if line.startswith('[')]
        raise Failure(f'{tests} did not end within {timeout} s, after '
                      f'{steps[-1] if steps else "no step"!r}; where its threads were:\n'
                      f'{stacks}\nstdout:\n{out}\nstderr:\n{err}') from e
    passed = out.count('[       OK ]')
    expect(proc.returncode == 0 and passed == count,
           f'{tests}: exit status {proc.returncode}, {passed} of {count} passed\n{out}\n{err}')


def case_close_box_minimises(binary):
    '''No input reaches a headless compositor, so the driver cannot press the
    close box there. The widget test that closes the real window by the
    user's close command, with no tray, runs under weston instead: the
    compositor must be asked to minimise the window while it is still there.'''
    with Sandbox(binary, tray=False) as box:
        run_widget_tests(box, 'WindowTest.WhereQtHasNoTrayNoIconIsMade', 1)
        asked = [t for t in box.weston.update() if t.title == TITLE and t.minimise_requests]
        expect(asked, 'the close box did not ask the compositor to minimise the window')


def case_fixed_size_widgets(binary):
    '''The widget tests that force a maximised or full-screen state on the
    window and on the refusal box in the frame they have on Wayland, here
    under a compositor that applies such states.'''
    with Sandbox(binary, tray=False) as box:
        run_widget_tests(box, 'OwnFrame*ForcedStates', 2)


class NestedWestonSandbox(Sandbox):
    '''The sandbox with weston and its desktop shell in a window on an Xvfb
    display instead of headless: the user's input reaches the compositor
    through that window (xdotool), and what it shows can be read back from
    the X server. The program still has the Wayland display alone.'''

    WIDTH, HEIGHT = 1000, 650
    # Where the pointer waits while the picture is read, and how much of
    # the picture around it is the pointer's.
    PARKED, POINTER = (WIDTH - 1, HEIGHT - 1), 48

    def _weston_options(self, env):
        self._start_xvfb()
        env['DISPLAY'] = self.display_name
        config = os.path.join(self.dir, 'weston.ini')
        with open(config, 'w', encoding='utf-8') as f:
            # A black desktop without a panel, so that what is not black is
            # a client's window; nothing animated; no on-screen keyboard.
            f.write('[shell]\npanel-position=none\nbackground-color=0xff000000\n'
                    'animation=none\nclose-animation=none\nstartup-animation=none\n'
                    '[input-method]\npath=\n')
        return ['--backend=x11-backend.so', f'--width={self.WIDTH}', f'--height={self.HEIGHT}',
                '--use-pixman', '--config=' + config]

    def xdotool(self, *args):
        subprocess.run(['xdotool', *args], env=dict(self.env, DISPLAY=self.display_name),
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def enter_output(self):
        '''weston takes pointer input once the pointer has entered its window.'''
        self.xdotool('mousemove', str(self.WIDTH + 10), str(self.HEIGHT + 10))
        self.xdotool('mousemove', *map(str, self.PARKED))

    def shown_area(self):
        '''(left, top, width, height) of what weston shows besides its
        desktop, the pointer parked and left out; None when nothing is.'''
        self.xdotool('mousemove', *map(str, self.PARKED))
        image = self.root.get_image(0, 0, self.WIDTH, self.HEIGHT, X.ZPixmap, 0xffffffff).data
        stride = len(image) // self.HEIGHT
        left, right, rows = self.WIDTH, -1, []
        for y in range(self.HEIGHT):
            pixels = image[y * stride:y * stride + self.WIDTH * 4]
            if y >= self.HEIGHT - self.POINTER:
                pixels = pixels[:(self.WIDTH - self.POINTER) * 4]
            # Blue, green and red of each pixel; the fourth byte is padding.
            row = bytearray(len(pixels) // 4 * 3)
            for channel in range(3):
                row[channel::3] = pixels[channel::4]
            first = len(row) - len(row.lstrip(b'\0'))
            if first == len(row):
                continue
            rows.append(y)
            left = min(left, first // 3)
            right = max(right, (len(row.rstrip(b'\0')) - 1) // 3)
        if not rows:
            return None
        return left, rows[0], right - left + 1, rows[-1] - rows[0] + 1

    def window_at(self, size, timeout=10):
        '''Where weston shows the one window there is, once it shows it at
        size (width, height).'''
        seen = [None]

        def shown():
            seen[0] = self.shown_area()
            return seen[0] and seen[0][2:] == size
        try:
            wait_for(shown, timeout, f'weston to show a window of {size[0]}x{size[1]}')
        except Failure as e:
            raise Failure(f'{e}; it shows (left, top, width, height) {seen[0]}') from e
        return seen[0][:2]


def obey_and_undo(box, app, toplevel, what, act):
    '''act makes the compositor force a size on toplevel (a maximised or full
    screen state): the window takes that size, or the compositor ends the
    connection, then asks back and returns to its own size.'''
    box.weston.update()
    size, configured = toplevel.geometries[-1], len(toplevel.configured_sizes)

    def state(predicate):
        def check():
            if app.poll() is not None:
                raise Failure(f'{what} ended the program with status {app.returncode}:\n'
                              f'{app.stderr.read().decode()}')
            box.weston.update()
            return predicate()
        return check
    act()
    wait_for(state(lambda: any(s != (0, 0) for s in toplevel.configured_sizes[configured:])),
             10, f'{what}: the compositor to force a size on the window')
    wait_for(state(lambda: toplevel.configured_sizes[-1] == (0, 0) and
                   toplevel.geometries[-1] == size),
             10, f'{what}: the window to return to {size[0]}x{size[1]}')


def case_fixed_size(binary):
    '''Under a desktop shell that takes input (weston's, nested in Xvfb), the
    window and the refusal box keep their size and the program lives on:
    the compositor's shortcuts force a maximised or full-screen state, which
    each window obeys and undoes; a double-click on the title bar, or a
    click where title bars have a maximise button, only starts a move; the
    close box is the user's close, which without a tray minimises.'''
    shortcuts = (('Super+Shift+M', 'super+shift+m'), ('Super+Shift+F', 'super+shift+f'))
    with NestedWestonSandbox(binary, tray=False) as box:
        box.enter_output()
        app = box.start_app()
        window = box.main_window()
        wait_for(lambda: box.window_shown(window), 10, 'the window to show')
        for name, keys in shortcuts:
            obey_and_undo(box, app, window, f'{name} on the window',
                          lambda keys=keys: box.xdotool('key', keys))
        size = window.geometries[-1]
        left, top = box.window_at(size)
        # The client area is the fixed layout at 96 dpi; the title bar is
        # the rest, above it.
        bar = top + (size[1] - 765 // 15) // 2
        presses = (
            ('a double-click on the title bar', left + size[0] // 3, ['click', '--repeat', '2',
                                                                      '--delay', '80', '1']),
            ('a click where title bars have a maximise button', left + size[0] - 34,
             ['click', '1']),
        )
        for what, x, click in presses:
            moves, configured = window.move_requests, len(window.configured_sizes)
            box.xdotool('mousemove', str(x), str(bar), *click)
            wait_for(lambda: box.weston.update() and window.move_requests > moves, 10,
                     f'{what} to start a move')
            forced = [s for s in window.configured_sizes[configured:] if s != (0, 0)]
            expect(not forced and window.geometries[-1] == size and app.poll() is None,
                   f'{what}: sizes {forced}, geometry {window.geometries[-1]}, '
                   f'program {"running" if app.poll() is None else "ended"}')
        box.click(left + size[0] - 12, bar)
        wait_for(lambda: box.weston.update() and window.minimise_requests, 10,
                 'the close box to minimise the window, as the user\'s close does with no tray')
        expect(app.poll() is None, 'the close box ended the program')
        app.send_signal(signal.SIGTERM)
        expect_clean_exit(box, app, 10, 'after SIGTERM')

        name, stored, argument, set_up, expected, message = next(
            r for r in REFUSALS if r[0] == 'power-off needs authentication')
        box.store_choice(stored)
        set_up(box)
        app = box.start_app(argument)
        refusal = wait_for(lambda: next((t for t in box.main_windows()[1:] if t.shown), None),
                           30, 'the refusal box')
        for shortcut, keys in shortcuts:
            obey_and_undo(box, app, refusal, f'{shortcut} on the refusal box',
                          lambda keys=keys: box.xdotool('key', keys))
        box.xdotool('key', 'Return')
        code, _, err = box.wait_exit(app, 10, f'{name}: Return on the box')
        expect(code == 1 and f'quillamar: {message}' in err.splitlines(),
               f'{name}: exit status {code}, standard error {err!r}')
        expect(box.logind_calls() == expected, f'{name}: logind calls {box.logind_calls()}')


def case_silent_logind(binary):
    '''A logind that takes the request and never answers: the program gives
    up after its own timeout and says so.'''
    with Sandbox(binary, logind='silent') as box:
        for action, words, asked in (('Shutdown', 'Power off', ['PowerOff']),
                                     ('Sleep', 'Suspend', ['Suspend']),
                                     ('Logoff', 'Log off', ['TerminateSession'])):
            box.store_choice(action)
            before = len(box.silent_logind_calls())
            app = box.start_app('0:0:1')
            box.main_window()
            started = time.monotonic()
            # The inhibitor is asked for on a thread of its own, and goes
            # unanswered too; the count is over before that is known, so
            # nothing is said of it.
            expect_refusal(box, app, f'{words} was refused: there was no answer within 5 seconds '
                           '(org.freedesktop.DBus.Error.NoReply)', f'{action} unanswered')
            took = time.monotonic() - started
            calls = box.silent_logind_calls()[before:]
            expect(sorted(calls) == sorted(['Inhibit', *asked]),
                   f'{action}: logind was asked {calls}, expected Inhibit and {asked}')
            print(f'{action}: refused {took:.1f} s after the window showed, '
                  f'logind asked {calls} and never answered')


def case_settings_faults(binary):
    '''Settings that cannot be used are read as no stored choice ("Shutdown")
    and are left as they were.'''
    rng = random.Random(6)
    garbage = bytes(rng.getrandbits(8) for _ in range(64 * 1024))
    padding = b'[Padding]\n' + b''.join(b'line%07d=%s\n' % (i, b'x' * 90)
                                         for i in range(10 * 1024 * 1024 // 103))
    faults = [
        # name, file content (None: a directory, 'fifo': a named pipe), file
        # mode, expected request
        ('unreadable', b'[Type]\nShutdownType=Reboot\n', 0o000, 'PowerOff'),
        ('binary garbage', garbage, 0o644, 'PowerOff'),
        ('10 MB long', b'[Type]\nShutdownType=Reboot\n' + padding, 0o644, 'Reboot'),
        ('a directory', None, 0o755, 'PowerOff'),
        ('a named pipe', 'fifo', 0o644, 'PowerOff'),
    ]
    with Sandbox(binary, tray=False) as box:
        path = box.settings_path()
        os.makedirs(os.path.dirname(path))
        for name, content, mode, expected in faults:
            if content is None:
                os.mkdir(path)
            elif content == 'fifo':
                os.mkfifo(path)
            else:
                with open(path, 'wb') as f:
                    f.write(content)
            os.chmod(path, mode)
            box.clear_calls()
            started = time.monotonic()
            app = box.start_app('0:0:1', prefix=WITHOUT_FILE_OVERRIDE)
            expect_clean_exit(box, app, 20, f'settings file {name}')
            calls = box.logind_calls()
            expect(calls == [(expected, [False])], f'settings file {name}: logind calls {calls}')
            os.chmod(path, 0o755 if content is None else 0o644)
            if content is None:
                expect(os.path.isdir(path) and not os.listdir(path), f'{name}: changed')
                os.rmdir(path)
            elif content == 'fifo':
                expect(stat.S_ISFIFO(os.stat(path).st_mode), f'{name}: replaced')
                os.remove(path)
            else:
                with open(path, 'rb') as f:
                    expect(f.read() == content, f'settings file {name}: changed')
                os.remove(path)
            print(f'settings file {name}: {calls} after {time.monotonic() - started:.1f} s')


def pick_reboot(box, window):
    '''Opens the list with the mouse and picks the entry above "Shutdown".'''
    origin = window.translate_coords(box.root, 0, 0)
    box.click(-origin.x + COMBO_CENTRE[0], -origin.y + COMBO_CENTRE[1])
    box.popup_menu()
    box.xdotool('key', 'Up', 'Return')


def case_unwritable_settings(binary):
    with Sandbox(binary) as box:
        folder = os.path.dirname(box.settings_path())
        os.mkdir(folder, 0o555)
        app = box.start_app('0:0:6', prefix=WITHOUT_FILE_OVERRIDE)
        window = box.main_window()
        wait_for(lambda: box.window_shown(window), 10, 'the window to show')
        pick_reboot(box, window)
        expect_clean_exit(box, app, 20, 'at zero with an unwritable settings folder')
        calls = box.logind_calls()
        expect(calls == [('Reboot', [False])], f'the selection was lost: logind calls {calls}')
        expect(not os.listdir(folder), f'something was written: {os.listdir(folder)}')


def case_no_runtime_dir(binary):
    '''Without XDG_RUNTIME_DIR the lock lives in a private per-user folder
    under the temporary directory, and still admits one copy.'''
    with Sandbox(binary) as box:
        env = {k: v for k, v in box.env.items() if k != 'XDG_RUNTIME_DIR'}
        first = box.start_app('0:0:3', env=env)
        box.main_window()
        folder = os.path.join(box.tmp, f'quillamar-{os.getuid()}')
        expect(os.path.exists(os.path.join(folder, 'quillamar.lock')), f'no lock in {folder}')
        mode = os.stat(folder).st_mode & 0o777
        expect(mode == 0o700, f'the lock folder has mode {mode:o}')
        second = box.start_app(env=env)
        # Qt itself warns that the folder is missing, which a session always has.
        expect_clean_exit(box, second, 10, 'a second copy without XDG_RUNTIME_DIR', quiet=False)
        expect_clean_exit(box, first, 15, 'the first copy at zero', quiet=False)
        calls = box.logind_calls()
        expect(calls == [('PowerOff', [False])], f'logind calls {calls}')


def case_stored_choice_survives_restart(binary):
    with Sandbox(binary) as box:
        app = box.start_app()
        window = box.main_window()
        wait_for(lambda: box.window_shown(window), 10, 'the window to show')
        if box.wayland:
            # No input reaches a headless compositor: the choice is stored as
            # the program stores it, while the program runs.
            box.store_choice('Reboot')
        else:
            pick_reboot(box, window)
        wait_for(lambda: box.stored_choice() == 'Reboot', 10, 'the choice to be stored')
        app.send_signal(signal.SIGTERM)
        expect_clean_exit(box, app, 10, 'after SIGTERM')

        app = box.start_app('0:0:1')
        expect_clean_exit(box, app, 15, 'restarted copy at zero')
        calls = box.logind_calls()
        expect(calls == [('Reboot', [False])], f'after a restart: logind calls {calls}')


def case_termination_signals(binary):
    with Sandbox(binary) as box:
        # The last one arrives while the tray menu is open (a nested event
        # loop); a StatusNotifierItem host draws the menu itself.
        for sig, menu_open in ((signal.SIGTERM, False), (signal.SIGINT, False),
                               (signal.SIGHUP, False), (signal.SIGTERM, True)):
            if menu_open and box.tray != 'xembed':
                continue
            app = box.start_app('1:0:0')
            box.main_window()
            icon = box.tray_icon()
            if menu_open:
                box.click(*box.centre_of(icon), button=3)
                box.popup_menu()
            app.send_signal(sig)
            expect_clean_exit(box, app, 10, f'after {sig.name}')
            wait_for(lambda: not box.tray_icon_present(), 5, 'the tray icon to go')
            print(f'{sig.name}{" with the menu open" if menu_open else ""}: '
                  'ended with status 0, icon gone')
        expect(box.logind_calls() == [], f'requests were made: {box.logind_calls()}')


def case_signal_during_start_up(binary):
    '''A termination signal handled while the start-up sequence lets pending
    events run is a close for another cause: the program ends with status 0,
    its window never shown, nothing requested.'''
    with Sandbox(binary) as box:
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            def pending_from_the_start(sig=sig):
                _die_with_driver()
                # Blocked and pending across exec: it arrives when the program
                # unblocks it, its handlers in place, just before the start-up
                # sequence, whose first pending-event run then handles it.
                signal.pthread_sigmask(signal.SIG_BLOCK, {sig})
                os.kill(os.getpid(), sig)
            box.watch_root()
            app = subprocess.Popen([binary, '0:0:1'], env=box.env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, preexec_fn=pending_from_the_start)
            box.apps.append(app)
            code, out, err = box.wait_exit(app, 10, f'{sig.name} during the start-up')
            expect(code == 0, f'{sig.name}: exit status {code}\nstdout: {out}\nstderr: {err}')
            expect(not out and not err, f'{sig.name}: printed {out!r} {err!r}')
            mapped = [e.window for e in box.root_events() if e.type == X.MapNotify]
            expect(not mapped, f'{sig.name}: {len(mapped)} window(s) mapped')
            expect(box.logind_calls() == [], f'{sig.name}: requests {box.logind_calls()}')
            print(f'{sig.name} during the start-up: ended with status 0, no window shown')


def case_tray_show_and_exit(binary):
    with Sandbox(binary) as box:
        app = box.start_app('1:0:0')
        window = box.main_window()
        wait_for(lambda: box.window_shown(window), 10, 'the window to show')
        icon = box.tray_icon()

        box.close_box(window)
        wait_for(lambda: not box.window_shown(window), 10, 'the close box to hide the window')
        expect(app.poll() is None, 'the close box ended the program')
        expect(box.tray_icon_present(), 'the icon went with the window')

        # This host reports double-clicks: a click alone leaves the window
        # hidden. The menu, opened after it, shows that the click was handled.
        box.click(*box.centre_of(icon))
        box.click(*box.centre_of(icon), button=3)
        box.popup_menu()
        expect(not box.window_shown(window), 'a single click on the icon showed the window')
        box.xdotool('key', 'Escape')
        wait_for(lambda: not box.popup_menu_shown(), 10, 'the menu to close')
        x, y = box.centre_of(icon)
        box.xdotool('mousemove', str(x), str(y), 'click', '--repeat', '2', '--delay', '80', '1')
        wait_for(lambda: box.window_shown(window), 10, 'a double click on the icon to show the window')

        box.close_box(window)
        wait_for(lambda: not box.window_shown(window), 10, 'the window to hide again')
        box.click(*box.centre_of(icon), button=3)
        box.popup_menu()
        box.xdotool('key', 'Down', 'Down', 'Return')  # "Show Window", then "Exit"
        expect_clean_exit(box, app, 10, '"Exit" in the tray menu')
        expect(box.logind_calls() == [], f'requests were made: {box.logind_calls()}')


def hide_for_item(box, app, window):
    '''Hides the window with its close box, where the driver can press it:
    True when the window is hidden now. A headless compositor takes no
    input, so under Wayland the window stays shown.'''
    if box.wayland:
        return False
    box.close_box(window)
    wait_for(lambda: not box.window_shown(window), 10, 'the close box to hide the window')
    expect(app.poll() is None, 'the close box ended the program')
    expect(box.tray_icon_present(), 'the item went with the window')
    return True


def case_status_notifier_activate(binary):
    '''A host with no double-click: one activation of the item shows the
    hidden window.'''
    with Sandbox(binary, tray='sni') as box:
        app = box.start_app('1:0:0')
        window = box.main_window()
        wait_for(lambda: box.window_shown(window), 10, 'the window to show')
        box.status_notifier_item()
        _, _, tip, _ = box.item_property('ToolTip')
        expect(str(tip) == TITLE, f'the item\'s tooltip reads {str(tip)!r}')
        expect(len(box.item_property('IconPixmap')) > 0, 'the item has no icon')
        # A host leaves a passive item out of sight.
        status = str(box.item_property('Status'))
        expect(status == 'Active', f'the item\'s status is {status}')

        hidden = hide_for_item(box, app, window)
        box.activate_item()
        if hidden:
            wait_for(lambda: box.window_shown(window), 10, 'Activate to show the window')
        else:
            # On the shown window it is a press: the focus, nothing else.
            box.menu_entries()  # answered once the activation was handled
            expect(box.window_shown(window), 'Activate hid the shown window')
        expect(app.poll() is None, 'Activate ended the program')
        app.send_signal(signal.SIGTERM)
        expect_clean_exit(box, app, 10, 'after SIGTERM')
        expect(box.logind_calls() == [], f'requests were made: {box.logind_calls()}')


def case_status_notifier_menu(binary):
    '''The host draws the exported menu: "Show Window" brings the hidden
    window back, "Exit" ends a countdown without a request.'''
    with Sandbox(binary, tray='sni') as box:
        app = box.start_app('0:5:0')
        window = box.main_window()
        wait_for(lambda: box.window_shown(window), 10, 'the window to show')
        labels = [label for _, label in box.menu_entries()]
        expect(labels == ['Show Window', 'Exit'], f'the exported menu holds {labels}')

        hide_for_item(box, app, window)
        box.click_menu_entry('Show Window')
        wait_for(lambda: box.window_shown(window), 10, '"Show Window" to show the window')
        expect(app.poll() is None, '"Show Window" ended the program')

        box.click_menu_entry('Exit', may_end=True)
        expect_clean_exit(box, app, 10, '"Exit" in the exported menu during a countdown')
        expect(box.logind_calls() == [], f'requests were made: {box.logind_calls()}')


def case_dry_run(binary):
    '''The dry run requests nothing: it names the call and what logind says
    of it, and ends as after a request.'''
    dash = '\u2014'
    rows = [
        ('Hibernate', 'yes', 'Hibernate(false) ' + dash + ' CanHibernate: yes'),
        ('Hibernate', 'na', 'Hibernate(false) ' + dash + ' CanHibernate: na, would be refused'),
        ('Reboot', 'challenge',
         'Reboot(false) ' + dash + ' CanReboot: challenge, would need authentication'),
        ('Logoff', None, 'TerminateSession("auto") ' + dash + ' GetSession("auto"): found '
         f'{SESSION_PATH}{GRAPHICAL_SESSION}'),
        ('Logoff', 'no sessions', 'TerminateSession("auto") ' + dash +
         ' GetSession("auto"): no such session, would be refused'),
    ]
    with Sandbox(binary) as box:
        # On the X display, and without one on Qt's offscreen platform (what
        # scripts/run.sh does on a machine with no display).
        offscreen = {k: v for k, v in box.env.items() if k != 'DISPLAY'}
        offscreen['QT_QPA_PLATFORM'] = 'offscreen'
        for action, answer, line in rows:
            box.store_choice(action)
            if answer == 'no sessions':
                box.remove_sessions()
            elif answer is not None:
                box.answer({'Hibernate': 'CanHibernate', 'Reboot': 'CanReboot'}[action], answer)
            for where, env in (('on X', box.env), ('offscreen', offscreen)):
                app = box.start_app('--dry-run', '0:0:1', env=env)
                out = expect_clean_exit(box, app, 15, f'--dry-run {where}')
                expected = f'dry-run: {MAIN_IFACE}.{line}\n'
                expect(out == expected, f'--dry-run {where} printed {out!r}, expected {expected!r}')
        expect(box.logind_calls() == [], f'a dry run made requests: {box.logind_calls()}')


def case_no_system_bus(binary):
    '''No system bus, or one that takes the connection and never answers (a
    stuck bus daemon): the request cannot be made, and the program says so.'''
    with Sandbox(binary) as box:
        # Never accepted: connections wait in the backlog, and nothing answers.
        silent = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            silent.bind(os.path.join(box.dir, 'silent.sock'))
            silent.listen(8)
            # Without a bus the inhibitor is refused at once, while counting,
            # and one line says so; a bus that never answers it stays silent
            # until the count is over, and then it no longer matters.
            for bus, path, reason, unkept in (
                    ('without a system bus', 'nothing.sock',
                     'there is no system bus (org.freedesktop.DBus.Error.Disconnected)', True),
                    ('with a bus that never answers', 'silent.sock',
                     'there was no answer within 5 seconds (org.freedesktop.DBus.Error.Timeout)',
                     False)):
                env = dict(box.env)
                env['DBUS_SYSTEM_BUS_ADDRESS'] = 'unix:path=' + os.path.join(box.dir, path)
                for action, words in (('Shutdown', 'Power off'), ('Logoff', 'Log off')):
                    box.store_choice(action)
                    started = time.monotonic()
                    app = box.start_app('0:0:1', env=env)
                    expect_refusal(box, app, f'{words} was refused: {reason}', f'{action} {bus}',
                                   unkept=unkept)
                    print(f'{action} {bus}: refused after {time.monotonic() - started:.1f} s')
        finally:
            silent.close()


def case_command_line_options(binary):
    env = {k: v for k, v in os.environ.items() if k not in ('DISPLAY', 'WAYLAND_DISPLAY')}
    env['DBUS_SYSTEM_BUS_ADDRESS'] = 'unix:path=/nonexistent/quillamar-e2e'
    run = lambda *args: subprocess.run([binary, *args], env=env, capture_output=True,  # noqa
                                       text=True, timeout=10, check=False)
    result = run('--help')
    expect(result.returncode == 0 and result.stdout.startswith('Usage: quillamar'),
           f'--help: {result.returncode} {result.stdout!r}')
    result = run('--version')
    expect(result.returncode == 0 and result.stdout.startswith('quillamar '),
           f'--version: {result.returncode} {result.stdout!r}')
    result = run('--frobnicate', '0:0:1')
    expect(result.returncode == 2 and "'--frobnicate'" in result.stderr and not result.stdout,
           f'unknown option: {result.returncode} {result.stderr!r}')
    # The warning's option wants a whole number of seconds up to a day.
    for args in (['--warn', 'soon', '0:0:1'], ['--warn=86401'], ['0:0:1', '--warn']):
        result = run(*args)
        expect(result.returncode == 2 and "'--warn'" in result.stderr and not result.stdout,
               f'{args}: {result.returncode} {result.stderr!r}')


def wait_notified(box, count, timeout, what):
    '''Waits for the notification daemon's count-th Notify; gives its
    arguments and the time it was seen.'''
    def notified():
        calls = [args for name, args in box.notification_calls() if name == 'Notify']
        return calls[count - 1] if len(calls) >= count else None
    args = wait_for(notified, timeout, what, interval=0.02)
    return args, time.monotonic()


def wait_exit_timed(app, timeout, what):
    '''Waits for the program to end; gives its status and the time it was
    seen. A normal run prints nothing on standard error.'''
    wait_for(lambda: app.poll() is not None, timeout, what, interval=0.02)
    ended = time.monotonic()
    err = app.stderr.read().decode()
    expect(not err, f'{what}: standard error {err!r}')
    return app.returncode, ended


def expect_warning(args, title, what):
    '''Notify's arguments: app name, replaces id, icon, summary, body,
    actions, hints, expiry. The hints carry the program's own icon as
    image-data (width, height, row stride, alpha, bits per sample, channels,
    bytes): 48 pixels square in RGBA, and not blank.'''
    args = list(args)
    hints = dict(args[6]) if len(args) > 6 and isinstance(args[6], dict) else {}
    image = hints.pop('image-data', None)
    if len(args) > 6:
        args[6] = hints
    expected = ['Quillamar', 0, 'quillamar', title,
                'The computer will be powered off when the countdown ends, unless you choose '
                'Stop.', ['stop', 'Stop', 'postpone', 'Postpone 10 minutes'],
                {'urgency': 2, 'desktop-entry': APP_ID}, 0]
    expect(args == expected, f'{what}: Notify{tuple(args)}, expected Notify{tuple(expected)}')
    shape = image[:6] if isinstance(image, list) and len(image) == 7 else None
    expect(shape == [48, 48, 48 * 4, True, 8, 4] and len(image[6]) == 48 * 48 * 4 and
           any(image[6][3::4]),
           f'{what}: image-data {shape} with {len(image[6]) if shape else 0} bytes, expected '
           '[48, 48, 192, True, 8, 4] with 9216 bytes, some of them opaque')


def case_warning(binary):
    '''[Warning] Seconds=N sends one critical notification N seconds before
    zero and closes it before the request; its "Stop" stops the count as the
    button does; --warn overrides the stored value for one run; "Exit" closes
    it before the program ends; without the setting nothing is sent.'''
    with Sandbox(binary, notifications=True) as box:
        box.store_choice('Shutdown')
        app = box.start_app('0:0:2')
        expect_clean_exit(box, app, 20, 'without a warning')
        expect(box.notification_calls() == [], f'notified by default: {box.notification_calls()}')
        box.clear_calls()

        box.store_settings('Shutdown', 2)
        app = box.start_app('0:0:5')
        window = box.main_window()
        wait_for(lambda: box.window_shown(window), 10, 'the window to show')
        shown = time.monotonic()
        args, notified = wait_notified(box, 1, 15, 'the warning')
        # Its title says when it came: 2 seconds before zero, which is still ahead.
        expect_warning(args, 'Power off in 2 seconds', 'Seconds=2')
        expect(box.logind_calls() == [], f'a request before the warning: {box.logind_calls()}')
        code, ended = wait_exit_timed(app, 15, 'the countdown after the warning')
        expect(code == 0, f'exit status {code} at zero')
        calls = box.notification_calls()
        expect([name for name, _ in calls] == ['Notify', 'CloseNotification'] and
               calls[1][1] == [1], f'the warning was not closed at zero: {calls}')
        expect(box.logind_calls() == [('PowerOff', [False])], f'logind {box.logind_calls()}')
        before, after = notified - shown, ended - notified
        print(f'Seconds=2 with 0:0:5: Notify {before:.2f} s after the window showed, '
              f'the program ended {after:.2f} s after it')
        box.clear_calls()

        # Over the stored 2 for this run: 4 seconds ahead, and Stop in it.
        app = box.start_app('--warn', '4', '0:0:7')
        window = box.main_window()
        wait_for(lambda: box.window_shown(window), 10, 'the window to show')
        args, _ = wait_notified(box, 2, 15, 'the warning of --warn 4')
        expect_warning(args, 'Power off in 4 seconds', '--warn 4')
        box.choose_in_notification(2, 'stop')
        wait_for(lambda: ('CloseNotification', [2]) in box.notification_calls(), 10,
                 'Stop in the notification to stop the count and close it')
        time.sleep(5)  # zero would have come by now
        expect(app.poll() is None, 'the program ended after Stop in the notification')
        expect(box.logind_calls() == [], f'requests after Stop: {box.logind_calls()}')
        expect(box.window_shown(window), 'Stop in the notification hid the window')
        expect(open(box.settings_path(), encoding='utf-8').read().endswith('Seconds=2\n'),
               '--warn was written to the settings')

        # "Start" goes on from the time the fields kept: with no more than 4
        # seconds left, the warning comes again at once.
        origin = window.translate_coords(box.root, 0, 0)
        box.click(-origin.x + COMMAND1_CENTRE[0], -origin.y + COMMAND1_CENTRE[1])
        args, _ = wait_notified(box, 3, 10, 'the warning after Start')
        title = args[3] if len(args) > 3 else None
        expect(title in ('Power off in 4 seconds', 'Power off in 3 seconds'),
               f'after Start: {title!r}')
        expect_warning(args, title, 'after Start')
        expect_clean_exit(box, app, 15, 'the count that went on')
        expect(box.logind_calls() == [('PowerOff', [False])], f'logind {box.logind_calls()}')
        print(f'--warn 4: Stop in the notification stopped the count; Start went on, "{title}"')
        box.clear_calls()

        # "Exit" ends the program at once: the notification is closed first.
        app = box.start_app('--warn', '60', '0:0:30')
        wait_notified(box, 4, 15, 'the warning at the start')
        box.click(*box.centre_of(box.tray_icon()), button=3)
        box.popup_menu()
        box.xdotool('key', 'Down', 'Down', 'Return')  # "Show Window", then "Exit"
        expect_clean_exit(box, app, 10, '"Exit" with the warning open')
        expect(box.notification_calls()[-1] == ('CloseNotification', [4]),
               f'"Exit" left the warning open: {box.notification_calls()}')
        expect(box.logind_calls() == [], f'requests after "Exit": {box.logind_calls()}')


def case_warning_fallback(binary):
    '''Without a notification server the warning shows the hidden window.'''
    with Sandbox(binary) as box:
        expect(NOTIFICATIONS not in box.session_bus().list_activatable_names(),
               'the private session bus would start a real notification server')
        box.store_settings('Shutdown', 2)
        app = box.start_app('0:0:6')
        window = box.main_window()
        wait_for(lambda: box.window_shown(window), 10, 'the window to show')
        shown = time.monotonic()
        box.close_box(window)
        wait_for(lambda: not box.window_shown(window), 10, 'the close box to hide the window')
        wait_for(lambda: box.window_shown(window), 10, 'the warning to show the window',
                 interval=0.02)
        again = time.monotonic()
        expect(box.logind_calls() == [], f'a request before the warning: {box.logind_calls()}')
        code, ended = wait_exit_timed(app, 15, 'the countdown after the warning')
        expect(code == 0, f'exit status {code} at zero')
        expect(box.logind_calls() == [('PowerOff', [False])], f'logind {box.logind_calls()}')
        before, after = again - shown, ended - again
        print(f'no server: the window showed again {before:.2f} s after it first showed, '
              f'{after:.2f} s before the end')


def case_warning_late(binary):
    '''A notification server that answers late, or never: the request at zero
    does not wait for it; a notification whose id comes after the window has
    shown instead, or after "Exit", is closed as soon as the id comes.'''
    with Sandbox(binary, notifications='held') as box:
        def calls(name):
            return [args for method, args in box.notification_calls() if method == name]

        # Never answered: the request is made at zero all the same, and the
        # program ends without an id to close.
        box.store_settings('Shutdown', 2)
        app = box.start_app('0:0:4')
        wait_for(lambda: calls('Notify'), 15, 'the warning')
        expect_clean_exit(box, app, 20, 'the count with the warning unanswered')
        expect(box.logind_calls() == [('PowerOff', [False])], f'logind {box.logind_calls()}')
        expect(calls('CloseNotification') == [], f'closed without an id: {box.notification_calls()}')
        box.clear_calls()

        # Answered after the window showed instead: closed at once, the count goes on.
        app = box.start_app('--warn', '600', '0:10:0')
        window = box.main_window()
        wait_for(lambda: box.window_shown(window), 10, 'the window to show')
        box.close_box(window)
        wait_for(lambda: not box.window_shown(window), 10, 'the close box to hide the window')
        wait_for(lambda: len(calls('Notify')) == 2, 15, 'the second warning')
        wait_for(lambda: box.window_shown(window), 15,
                 'the window to show in place of the unanswered warning')
        box.release_notifications()
        wait_for(lambda: calls('CloseNotification') == [[2]], 10,
                 'the late notification to be closed')
        expect(app.poll() is None, 'the late answer ended the program')

        box.click(*box.centre_of(box.tray_icon()), button=3)
        box.popup_menu()
        box.xdotool('key', 'Down', 'Down', 'Return')  # "Show Window", then "Exit"
        expect_clean_exit(box, app, 10, '"Exit" after the late answer')

        # Answered only after "Exit": the program is already on its way out
        # (its icon is gone) and closes it before it ends.
        app = box.start_app('--warn', '600', '0:10:0')
        wait_for(lambda: len(calls('Notify')) == 3, 15, 'the third warning')
        icon = box.tray_icon()
        box.click(*box.centre_of(icon), button=3)
        box.popup_menu()
        box.xdotool('key', 'Down', 'Down', 'Return')
        wait_for(lambda: not box.tray_icon_present(), 10, '"Exit" to take the icon away')
        box.release_notifications()
        expect_clean_exit(box, app, 10, '"Exit" with the warning unanswered')
        expect(calls('CloseNotification') == [[2], [3]],
               f'the warning answered after "Exit" was left open: {box.notification_calls()}')
        expect(box.logind_calls() == [], f'requests: {box.logind_calls()}')


def press_command1(box, window):
    '''A click on the Start/Stop button.'''
    origin = window.translate_coords(box.root, 0, 0)
    box.click(-origin.x + COMMAND1_CENTRE[0], -origin.y + COMMAND1_CENTRE[1])


def exit_from_tray(box):
    '''"Exit" in the tray icon's menu.'''
    box.click(*box.centre_of(box.tray_icon()), button=3)
    box.popup_menu()
    box.xdotool('key', 'Down', 'Down', 'Return')  # "Show Window", then "Exit"


def logind_inhibitor_calls(box):
    '''The mock logind's Inhibit calls and the closing of their descriptors,
    in order with the power requests.'''
    return [(name, args) for name, args in box.logind_calls(all_methods=True)
            if name in ('Inhibit', 'InhibitorClosed') or name in POWER_METHODS]


def case_keep_awake(binary):
    '''While a countdown runs, the desktop portal holds an inhibitor against
    suspend whose reason names the action and the time. Stop, "Exit" and the
    request at zero let go of it, the last before the request is made (the
    portal notes, at each Close, what the mock logind had taken by then);
    KeepAwake=false asks for none.'''
    with Sandbox(binary, portal='hold') as box:
        box.store_choice('Shutdown')
        app = box.start_app('0:1:30')
        window = box.main_window()
        wait_for(lambda: box.window_shown(window), 10, 'the window to show')
        inhibits = wait_for(lambda: box.portal_calls('Inhibit'), 10, 'the inhibitor')
        first = inhibits[0]['handle']
        expected = [{'window': '', 'flags': INHIBIT_SUSPEND, 'handle': first,
                     'reason': 'Power off in 1 minute and 30 seconds, when the countdown ends'}]
        expect(inhibits == expected, f'Inhibit{inhibits}, expected Inhibit{expected}')
        expect(box.portal_held() == [first], f'held {box.portal_held()}')

        press_command1(box, window)  # Stop
        wait_for(lambda: box.portal_calls('Close'), 10, 'Stop to let go of the inhibitor')
        closed = [c['handle'] for c in box.portal_calls('Close')]
        expect(closed == [first] and not box.portal_held(),
               f'after Stop: closed {closed}, held {box.portal_held()}')

        # Held anew from the time the fields kept, and let go by "Exit".
        press_command1(box, window)  # Start
        again = wait_for(lambda: box.portal_calls('Inhibit')[1:], 10,
                         'the inhibitor after Start')
        expect(re.fullmatch(r'Power off in 1 minute and \d+ seconds, when the countdown ends',
                            again[0]['reason']), f'after Start: {again}')
        exit_from_tray(box)
        expect_clean_exit(box, app, 10, '"Exit" while counting')
        closed = [c['handle'] for c in box.portal_calls('Close')]
        expect(closed == [first, again[0]['handle']] and not box.portal_held(),
               f'after "Exit": closed {closed}, held {box.portal_held()}')
        expect(logind_inhibitor_calls(box) == [],
               f'logind was asked as well: {logind_inhibitor_calls(box)}')
        print(f'held while counting: {expected[0]["reason"]!r}; let go at Stop and "Exit"')

        box.clear_calls()
        app = box.start_app('0:0:2')
        expect_clean_exit(box, app, 20, 'the count to zero')
        inhibit, close = box.portal_calls('Inhibit')[2:], box.portal_calls('Close')[2:]
        expect(len(inhibit) == 1 and [c['handle'] for c in close] == [inhibit[0]['handle']],
               f'at zero: Inhibit{inhibit}, Close{close}')
        before = [m for m in close[0]['logind_before'] if m in POWER_METHODS]
        expect(before == [], f'the inhibitor was let go after the request: {before}')
        expect(box.logind_calls() == [('PowerOff', [False])], f'logind {box.logind_calls()}')
        print('at zero: let go before the request')

        box.store_keep_awake('false')
        box.clear_calls()
        app = box.start_app('0:0:2')
        expect_clean_exit(box, app, 20, 'the count to zero with KeepAwake=false')
        inhibits = box.portal_calls('Inhibit')
        expect(len(inhibits) == 3, f'KeepAwake=false: the portal was asked: {inhibits[3:]}')
        expect(logind_inhibitor_calls(box) == [('PowerOff', [False])],
               f'KeepAwake=false: logind {logind_inhibitor_calls(box)}')


def case_keep_awake_unanswered(binary):
    '''A count stopped before the portal answered its inhibitor: nothing was
    held, nothing needs to be, and nothing is said; Stop waits a bounded time.'''
    with Sandbox(binary, portal='silent') as box:
        box.store_choice('Shutdown')
        app = box.start_app('1:0:0')
        window = box.main_window()
        wait_for(lambda: box.window_shown(window), 10, 'the window to show')
        wait_for(lambda: box.portal_calls('Inhibit'), 10, 'the inhibitor to be asked for')
        press_command1(box, window)  # Stop, with the portal still silent
        expect_control(box, ['--status'], 0, 'Not counting (Shutdown)\n', '')
        app.send_signal(signal.SIGTERM)
        expect_clean_exit(box, app, 10, 'SIGTERM after a Stop the portal never answered')
        expect(logind_inhibitor_calls(box) == [],
               f'logind was asked after the count stopped: {logind_inhibitor_calls(box)}')


def case_keep_awake_logind(binary):
    '''Where no portal holds it (none on the bus, one without an inhibitor,
    one whose backend fails), logind's inhibitor of the idle action in block
    mode; never "sleep" or "shutdown", which would hold up the user's own
    suspend. Closing its descriptor lets go: at Stop, and at zero before the
    request, also in a dry run. A refusal is one line on standard error, and
    the count still reaches its request.'''
    def inhibitor(time_left):
        return ['idle', 'Quillamar', f'Power off in {time_left}, when the countdown ends', 'block']

    for portal in (None, 'refuse', 'backend-refuses'):
        name = f'portal answering "{portal}"' if portal else 'no portal'
        with Sandbox(binary, portal=portal) as box:
            box.store_choice('Shutdown')
            app = box.start_app('0:1:30')
            window = box.main_window()
            wait_for(lambda: box.window_shown(window), 10, f'{name}: the window to show')
            wait_for(lambda: logind_inhibitor_calls(box), 10, f'{name}: logind\'s inhibitor')
            press_command1(box, window)  # Stop
            wait_for(lambda: len(logind_inhibitor_calls(box)) == 2, 10,
                     f'{name}: Stop to close the descriptor')
            held = inhibitor('1 minute and 30 seconds')
            calls = logind_inhibitor_calls(box)
            expect(calls == [('Inhibit', held), ('InhibitorClosed', held)],
                   f'{name}: logind {calls}')
            asked = len(box.portal_calls('Inhibit')) if portal else 0
            expect(asked == (1 if portal else 0), f'{name}: the portal was asked {asked} times')
            app.send_signal(signal.SIGTERM)
            expect_clean_exit(box, app, 10, f'{name}: after SIGTERM')
            print(f'{name}: logind held {held} until Stop')

    with Sandbox(binary) as box:
        box.store_choice('Shutdown')
        held = inhibitor('2 seconds')
        for args in (['0:0:2'], ['--dry-run', '0:0:2']):
            box.clear_calls()
            app = box.start_app(*args)
            expect_clean_exit(box, app, 20, f'{args} to zero')
            calls = logind_inhibitor_calls(box)
            request = [] if '--dry-run' in args else [('PowerOff', [False])]
            expected = [('Inhibit', held), ('InhibitorClosed', held), *request]
            expect(calls == expected, f'{args}: logind {calls}, expected {expected}')
        print('at zero: the descriptor closed before the request, also in a dry run')

        box.clear_calls()
        box.refuse('Inhibit', 'ssss', 'org.freedesktop.DBus.Error.AccessDenied',
                   'Permission denied')
        app = box.start_app('0:0:2')
        code, _, err = box.wait_exit(app, 20, 'the count with a refused inhibitor')
        line = f'{UNKEPT}logind did not allow it (org.freedesktop.DBus.Error.AccessDenied)\n'
        expect(code == 0 and err == line, f'refused: exit status {code}, standard error {err!r}')
        calls = logind_inhibitor_calls(box)
        expect(calls == [('Inhibit', held), ('PowerOff', [False])], f'refused: logind {calls}')
        print(f'refused: {line.strip()!r}, and the request at zero')


def case_accessibility(binary):
    '''A screen reader names every control, stopped and counting: the
    fields by their names and labels, the button by its caption, the list by
    the entry it shows and its label.'''
    with Sandbox(binary, accessibility=True) as box:
        for args, caption, fields_enabled in (((), 'Start', True), (('1:0:0',), 'Stop', False)):
            app = box.start_app(*args)
            window = box.main_window()
            wait_for(lambda: box.window_shown(window), 10, 'the window to show')

            def controls():
                tree = box.accessible_tree()
                found = {node['role']: [] for node in tree}
                for node in tree:
                    found[node['role']].append(node)
                buttons = [n['name'] for n in found.get('push button', [])]
                return found if caption in buttons else None
            found = wait_for(controls, 20, f'the button to read "{caption}" on the bus')
            named = {node['name']: node for node in found.get('text', [])}
            for name in ('Hours', 'Minutes', 'Seconds'):
                expect(name in named, f'no text field named {name}: {list(named)}')
                expect(named[name]['labelled_by'] == [name + ':'],
                       f'{name} is labelled by {named[name]["labelled_by"]}')
                expect(('enabled' in named[name]['states']) == fields_enabled,
                       f'{name}: states {named[name]["states"]} with the button at {caption}')
            lists = found.get('combo box', [])
            expect(len(lists) == 1 and lists[0]['name'] == 'Shutdown' and
                   lists[0]['labelled_by'] == ['Action at zero'], f'the list: {lists}')
            app.send_signal(signal.SIGTERM)
            expect_clean_exit(box, app, 10, f'SIGTERM with the button at {caption}')


# ----- control from outside: the running copy's object on the session bus -----

APP_PATH = '/' + APP_ID.replace('.', '/')
COUNTDOWN_IFACE = 'example.quillamar.Countdown1'
COUNTDOWN_ERROR = COUNTDOWN_IFACE + '.Error.'
APPLICATION_IFACE = 'org.freedesktop.Application'


def terminal_environment(box, session_address=None):
    '''What a terminal of the sandbox's session gives --status, --stop and
    --postpone: the session bus, and no display of any kind.'''
    env = {k: v for k, v in box.env.items()
           if k not in ('DISPLAY', 'WAYLAND_DISPLAY', 'QT_QPA_PLATFORM')}
    if session_address:
        env['DBUS_SESSION_BUS_ADDRESS'] = session_address
    return env


def run_control(box, *args, session_address=None):
    '''Runs the program with args as a terminal would; its status, standard
    output and standard error.'''
    result = subprocess.run([box.binary, *args], env=terminal_environment(box, session_address),
                            capture_output=True, text=True, timeout=60, check=False,
                            preexec_fn=_die_with_driver)
    return result.returncode, result.stdout, result.stderr


def expect_control(box, args, code, out, err, session_address=None):
    '''Runs the program with args; out and err are the exact texts, or
    compiled patterns for them.'''
    got = run_control(box, *args, session_address=session_address)

    def fits(expected, text):
        return expected.fullmatch(text) if hasattr(expected, 'fullmatch') else expected == text
    expect(got[0] == code and fits(out, got[1]) and fits(err, got[2]),
           f'quillamar {" ".join(args)}: status {got[0]}, stdout {got[1]!r}, stderr {got[2]!r}; '
           f'expected {code}, {out!r}, {err!r}')
    return got


def app_object(box):
    return box.session_bus().get_object(APP_ID, APP_PATH, introspect=False)


def countdown_state(box):
    '''Running, SecondsLeft and Action of the running copy, in one call.'''
    state = app_object(box).GetAll(COUNTDOWN_IFACE, dbus_interface=dbus.PROPERTIES_IFACE)
    return {str(k): plain(v) for k, v in state.items()}


def wait_for_app_name(box):
    wait_for(lambda: box.session_bus().name_has_owner(APP_ID), 10,
             f'the running copy to own {APP_ID}')


def dbus_error(call):
    '''The name of the D-Bus error call ends with, None when it succeeds.'''
    try:
        call()
    except dbus.exceptions.DBusException as e:
        message = e.get_dbus_message() or ''
        expect(message and '\n' not in message, f'{e.get_dbus_name()}: message {message!r}')
        return e.get_dbus_name()
    return None


def files_under(*folders):
    '''Every file under folders, with its size and time of change.'''
    found = {}
    for folder in folders:
        for root, _, names in os.walk(folder):
            for name in names:
                path = os.path.join(root, name)
                info = os.lstat(path)
                found[path] = (info.st_size, info.st_mtime_ns)
    return found


def start_activating_bus(box):
    '''A second private session bus on which the application's name is
    D-Bus activatable: a call that let the bus start a service for it would
    run a script that leaves a mark. Gives the bus's address and the mark's
    path.'''
    services = os.path.join(box.dir, 'activatable-services')
    os.mkdir(services)
    mark = os.path.join(box.dir, 'activated')
    script = os.path.join(box.dir, 'activate.sh')
    with open(script, 'w', encoding='utf-8') as f:
        f.write(f'#!/bin/sh\necho started >> {mark}\n')
    os.chmod(script, 0o755)
    with open(os.path.join(services, APP_ID + '.service'), 'w', encoding='utf-8') as f:
        f.write(f'[D-BUS Service]\nName={APP_ID}\nExec={script}\n')
    with open(PRIVATE_BUS_CONFIG, encoding='utf-8') as f:
        config = f.read().replace('</busconfig>', f'  <servicedir>{services}</servicedir>\n'
                                                   '</busconfig>')
    config_path = os.path.join(box.dir, 'activating-bus.conf')
    with open(config_path, 'w', encoding='utf-8') as f:
        f.write(config)
    socket_path = os.path.join(box.dir, 'activating.sock')
    proc = box._spawn(['dbus-daemon', '--config-file=' + config_path, '--nofork', '--nopidfile',
                       '--address=unix:path=' + socket_path, '--print-address=1'],
                      stdout=subprocess.PIPE, stderr=box._log('activating-bus'))
    address = box._read_line(proc.stdout.fileno(), 20, 'the activating bus')
    bus = dbus.bus.BusConnection(address)
    try:
        activatable = [str(n) for n in bus.list_activatable_names()]
    finally:
        bus.close()
    if APP_ID not in activatable:
        raise SetupError(f'the activating bus does not offer {APP_ID}: {activatable}')
    return address, mark


def case_control(binary):
    '''--status, --stop and --postpone act on the running copy over the session
    bus, from a terminal with no display; with no copy they end with status 3
    and start none. The copy's object answers a call that does not apply with
    a named error.'''
    with Sandbox(binary) as box:
        app = box.start_app('0:10:0')
        window = box.main_window()
        wait_for(lambda: box.window_shown(window), 10, 'the window to show')
        wait_for_app_name(box)
        box.watch_windows()
        written = files_under(box.config, box.env['XDG_RUNTIME_DIR'], box.tmp)

        expect_control(box, ['--status'], 0, re.compile(r'Power off in 0:(09:[0-5]\d|10:00)\n'),
                       '')
        expect_control(box, ['--postpone', '5'], 0, '', '')
        expect_control(box, ['--postpone=1'], 0, '', '')
        expect_control(box, ['--status'], 0, re.compile(r'Power off in 0:1[56]:[0-5]\d\n'), '')
        left = countdown_state(box)['SecondsLeft']
        expect(900 < left <= 960, f'SecondsLeft {left} after 6 minutes more on 10')
        expect_control(box, ['--stop'], 0, '', '')
        expect_control(box, ['--status'], 0, 'Not counting (Shutdown)\n', '')
        expect(countdown_state(box) == {'Running': False, 'SecondsLeft': -1, 'Action': 'Shutdown'},
               f'after --stop: {countdown_state(box)}')
        not_running = 'quillamar: the countdown is not running\n'
        expect_control(box, ['--stop'], 1, '', not_running)
        expect_control(box, ['--postpone', '5'], 1, '', not_running)
        # Bad invocations end before anything is asked.
        for args in (['--postpone', '0'], ['--postpone', 'soon'], ['--postpone'],
                     ['--stop', '0:0:5'], ['--status', '--stop']):
            code, out, err = run_control(box, *args)
            expect(code == 2 and not out and err.startswith('quillamar: ') and
                   'Try \'quillamar --help\'' in err, f'{args}: {code} {out!r} {err!r}')

        # The object itself, as a script calls it.
        app_if = dbus.Interface(app_object(box), APPLICATION_IFACE)
        countdown = dbus.Interface(app_object(box), COUNTDOWN_IFACE)
        no_platform_data = dbus.Dictionary({}, signature='sv')
        no_parameter = dbus.Array([], signature='v')
        calls = [
            # what, the call, the error it ends with (None: it works)
            ('Start("soon")', lambda: countdown.Start('soon'), COUNTDOWN_ERROR + 'BadTime'),
            ('Start("0:0:0")', lambda: countdown.Start('0:0:0'), COUNTDOWN_ERROR + 'BadTime'),
            ('Postpone(5) stopped', lambda: countdown.Postpone(dbus.UInt32(5)),
             COUNTDOWN_ERROR + 'NotCounting'),
            ('Start("0:20")', lambda: countdown.Start('0:20'), None),
            ('Start("1") counting', lambda: countdown.Start('1'),
             COUNTDOWN_ERROR + 'AlreadyCounting'),
            ('Postpone(0)', lambda: countdown.Postpone(dbus.UInt32(0)),
             COUNTDOWN_ERROR + 'BadMinutes'),
            ('ActivateAction("postpone")',
             lambda: app_if.ActivateAction('postpone', no_parameter, no_platform_data), None),
            ('ActivateAction("pause")',
             lambda: app_if.ActivateAction('pause', no_parameter, no_platform_data),
             'org.freedesktop.DBus.Error.InvalidArgs'),
            ('Open', lambda: app_if.Open(dbus.Array([], signature='s'), no_platform_data),
             'org.freedesktop.DBus.Error.NotSupported'),
            ('Set Running', lambda: app_object(box).Set(COUNTDOWN_IFACE, 'Running', False,
                                                        signature='ssv',
                                                        dbus_interface=dbus.PROPERTIES_IFACE),
             'org.freedesktop.DBus.Error.PropertyReadOnly'),
        ]
        for what, call, error in calls:
            got = dbus_error(call)
            expect(got == error, f'{what}: {got or "no error"}, expected {error or "no error"}')
        # 20 minutes, and the setting's 10 more by the application's action.
        state = countdown_state(box)
        expect(state['Running'] and 1740 < state['SecondsLeft'] <= 1800, f'state {state}')
        expect_control(box, ['--status'], 0, re.compile(r'Power off in 0:(29:[0-5]\d|30:00)\n'),
                       '')

        # Nothing of that showed a window, wrote a file or made a request.
        mapped = box.windows_mapped()
        expect(not mapped, f'{len(mapped)} window(s) mapped by the commands')
        expect(files_under(box.config, box.env['XDG_RUNTIME_DIR'], box.tmp) == written,
               'files were written')
        expect(box.logind_calls() == [], f'requests were made: {box.logind_calls()}')
        app.send_signal(signal.SIGTERM)
        expect_clean_exit(box, app, 10, 'the copy after SIGTERM')

        # No copy: status 3, also where the bus could start one for the name.
        activating, mark = start_activating_bus(box)
        for address in (None, activating):
            expect_control(box, ['--status'], 3, 'Not running\n', '', session_address=address)
            for args in (['--stop'], ['--postpone', '5']):
                expect_control(box, args, 3, '', 'quillamar: no copy is running\n',
                               session_address=address)
        expect(not os.path.exists(mark), 'a command had the bus start a copy')
        expect_control(box, ['--status'], 3, 'Not running\n',
                       'quillamar: there is no session bus to reach a copy on\n',
                       session_address='unix:path=' + os.path.join(box.dir, 'nothing.sock'))


def case_control_while_another_holds_the_name(binary):
    '''A program that holds the application's name on the session bus does
    not keep the copy from running; the copy says once that it cannot be
    reached, and the command line says that what answers is no copy of ours.'''
    with Sandbox(binary) as box:
        box._spawn([PYTHON, '-m', 'dbusmock', APP_ID, '/example/other', 'example.Other'],
                   env=box.env, stdout=box._log('holder'), stderr=subprocess.STDOUT)
        wait_for_app_name(box)
        app = box.start_app('1:0:0')
        window = box.main_window()
        wait_for(lambda: box.window_shown(window), 10, 'the window to show')
        code, out, err = run_control(box, '--stop')
        expect(code == 1 and not out and
               err.startswith('quillamar: the running copy did not take the call: '),
               f'--stop: {code} {out!r} {err!r}')
        expect(app.poll() is None, 'the copy ended')
        app.send_signal(signal.SIGTERM)
        code, _, err = box.wait_exit(app, 10, 'the copy after SIGTERM')
        expect(code == 0, f'exit status {code}')
        expect(err == f'quillamar: this copy cannot be reached from outside: the name {APP_ID} '
                      'is held by another program\n', f'standard error {err!r}')


def case_second_start_shows(binary):
    '''A second start while the window is hidden in the tray shows it again:
    the second copy asks the running one over the session bus (with the
    activation token it was started with) and ends, having started nothing,
    requested nothing, written nothing and shown no window of its own. Under
    Wayland no input hides the window: the running copy is asked all the same,
    and the second copy makes no window.'''
    with Sandbox(binary) as box:
        app = box.start_app('1:0:0')
        window = box.main_window()
        wait_for(lambda: box.window_shown(window), 10, 'the window to show')
        wait_for_app_name(box)
        hidden = hide_for_item(box, app, window)
        state = countdown_state(box)
        written = files_under(box.config, box.env['XDG_RUNTIME_DIR'], box.tmp)
        box.watch_windows()

        env = dict(box.env, XDG_ACTIVATION_TOKEN='e2e-token', DESKTOP_STARTUP_ID='e2e-startup')
        for args in (['0:0:1'], []):
            second = box.start_app(*args, env=env)
            expect_clean_exit(box, second, 10, f'the second start {args}')
            if hidden:
                wait_for(lambda: box.window_shown(window), 10,
                         'the second start to show the hidden window')
                mapped = {w.id for w in box.windows_mapped()}
                expect(mapped == {window.id}, f'windows mapped: {mapped}, the main one {window.id}')
                hidden = hide_for_item(box, app, window)
            else:
                mapped = box.windows_mapped()
                expect(not mapped, f'the second start made {len(mapped)} window(s)')
                expect(box.window_shown(window), 'the window went')
        now = countdown_state(box)
        expect(now['Running'] and now['Action'] == state['Action'] and
               3000 < now['SecondsLeft'] <= state['SecondsLeft'],
               f'the count was {state}, is {now}: the second start changed it')
        expect(files_under(box.config, box.env['XDG_RUNTIME_DIR'], box.tmp) == written,
               'the second start wrote files')
        expect(box.logind_calls() == [], f'requests were made: {box.logind_calls()}')
        app.send_signal(signal.SIGTERM)
        expect_clean_exit(box, app, 10, 'the first copy after SIGTERM')


def case_postpone_from_warning(binary):
    '''"postpone" in the warning's notification adds [Warning] PostponeMinutes
    to the count and withdraws the warning: no request when the old zero has
    gone by, and the seconds left are that many minutes more.'''
    with Sandbox(binary, notifications=True) as box:
        box.store_settings('Shutdown', 10)
        with open(box.settings_path(), 'a', encoding='utf-8') as f:
            f.write('PostponeMinutes=1\n')
        app = box.start_app('0:0:12')
        args, _ = wait_notified(box, 1, 20, 'the warning')
        expect(len(args) > 5 and args[5] == ['stop', 'Stop', 'postpone', 'Postpone 1 minute'],
               f'the warning offers {args[5:6]}')
        wait_for_app_name(box)
        before = countdown_state(box)['SecondsLeft']
        read = time.monotonic()
        box.choose_in_notification(1, 'postpone')
        wait_for(lambda: ('CloseNotification', [1]) in box.notification_calls(), 10,
                 'the postpone to withdraw the warning')
        after = countdown_state(box)['SecondsLeft']
        # Ticks went on between the two readings: at most one more than the
        # seconds that went by.
        ticks = time.monotonic() - read + 1
        expect(60 - ticks <= after - before <= 60,
               f'SecondsLeft {before}, then {after} after postponing by 1 minute')
        # The old zero has gone by once less than the minute is left.
        wait_for(lambda: countdown_state(box)['SecondsLeft'] < 60, before + 60,
                 'the count to pass the old zero')
        expect(app.poll() is None, 'the program ended at the old zero')
        expect(box.logind_calls() == [], f'requests at the old zero: {box.logind_calls()}')
        notified = [name for name, _ in box.notification_calls()].count('Notify')
        expect(notified == 1, f'{notified} warnings before the new one is due')
        expect_control(box, ['--stop'], 0, '', '')
        app.send_signal(signal.SIGTERM)
        expect_clean_exit(box, app, 10, 'after --stop and SIGTERM')
        expect(box.logind_calls() == [], f'requests: {box.logind_calls()}')


CASES = {
    'logoff': case_logoff,
    'reboot': action_case('Reboot', [('Reboot', [False])]),
    'shutdown': action_case('Shutdown', [('PowerOff', [False])]),
    'hibernate': action_case('Hibernate', [('Hibernate', [False])]),
    'sleep': action_case('Sleep', [('Suspend', [False])]),
    'sleepnow': case_sleepnow,
    'second-copy': case_second_copy,
    'simultaneous-starts': case_simultaneous_starts,
    'stored-choice': case_stored_choice_survives_restart,
    'termination-signals': case_termination_signals,
    'signal-during-start-up': case_signal_during_start_up,
    'tray': case_tray_show_and_exit,
    'sni-activate': case_status_notifier_activate,
    'sni-menu': case_status_notifier_menu,
    'dry-run': case_dry_run,
    'no-system-bus': case_no_system_bus,
    'options': case_command_line_options,
    'refusals': case_refusals,
    'refusal-signal': case_refusal_signal,
    'warning': case_warning,
    'warning-fallback': case_warning_fallback,
    'warning-late': case_warning_late,
    'accessibility': case_accessibility,
    'keep-awake': case_keep_awake,
    'keep-awake-logind': case_keep_awake_logind,
    'keep-awake-unanswered': case_keep_awake_unanswered,
    'control': case_control,
    'control-name-taken': case_control_while_another_holds_the_name,
    'second-start-shows': case_second_start_shows,
    'postpone-from-warning': case_postpone_from_warning,
    # The fault matrix
    'silent-logind': case_silent_logind,
    'no-tray-host': case_no_tray_host,
    'close-box': case_close_box_minimises,
    'fixed-size': case_fixed_size,
    'fixed-size-widgets': case_fixed_size_widgets,
    'settings-faults': case_settings_faults,
    'unwritable-settings': case_unwritable_settings,
    'no-runtime-dir': case_no_runtime_dir,
    'stale-lock': case_stale_lock,
}
# The cases that make sense without X; the others press keys, click or read
# the X server.
WAYLAND_CASES = ('shutdown', 'stored-choice', 'sleepnow', 'second-copy', 'termination-signals',
                 'no-tray-host', 'close-box', 'sni-activate', 'sni-menu', 'fixed-size',
                 'fixed-size-widgets', 'second-start-shows')
# On X the driver presses the close box itself (no-tray-host, tray); a window
# manager keeps a fixed size.
WAYLAND_ONLY = ('close-box', 'fixed-size', 'fixed-size-widgets')


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n', 1)[0])
    parser.add_argument('--binary')
    parser.add_argument('--case', choices=sorted(CASES))
    parser.add_argument('--wayland', action='store_true',
                        help='run under a headless Wayland compositor instead of X')
    parser.add_argument('--widget-tests',
                        help='the widget test program, for close-box and fixed-size-widgets')
    parser.add_argument('--list', action='store_true')
    args = parser.parse_args()
    if args.list:
        print('\n'.join(WAYLAND_CASES if args.wayland else
                        [case for case in CASES if case not in WAYLAND_ONLY]))
        return 0
    if not args.binary or not args.case:
        parser.error('--binary and --case are needed')
    if args.wayland and args.case not in WAYLAND_CASES:
        parser.error(f'{args.case} needs X; under Wayland: {", ".join(WAYLAND_CASES)}')
    if not args.wayland and args.case in WAYLAND_ONLY:
        parser.error(f'{args.case} runs under --wayland only')
    global WAYLAND, WIDGET_TESTS  # pylint: disable=global-statement
    WAYLAND = args.wayland
    WIDGET_TESTS = args.widget_tests and os.path.abspath(args.widget_tests)
    if not os.access(args.binary, os.X_OK):
        parser.error(f'not an executable: {args.binary}')
    # CTest's timeout ends the driver with SIGTERM: the sandbox is still torn
    # down, and the report says which step the driver was in.
    def terminated(_signal, frame):
        raise Failure('terminated, in:\n' + ''.join(traceback.format_stack(frame)))
    signal.signal(signal.SIGTERM, terminated)
    try:
        CASES[args.case](os.path.abspath(args.binary))
    except Failure as e:
        print(f'FAIL {args.case}: {e}', file=sys.stderr)
        return 1
    print(f'PASS {args.case}')
    return 0


if __name__ == '__main__':
    sys.exit(main())
