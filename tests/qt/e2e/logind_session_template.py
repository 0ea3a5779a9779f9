'''logind mock for the end-to-end tests: the stock dbusmock template plus
what the program needs of logind that the stock one lacks.

Sessions: "e2e1" is the user's graphical session (type x11); "e2e2" is a
text session of the same user. A process belongs to a session only when the
driver says so (SetSessionOfProcess, standing for logind's cgroup lookup);
programs started from a desktop usually belong to none. The session name
"auto" resolves as logind (systemd 243 and later) resolves it: the caller's
own session, found by the caller's process id, which the mock asks of the bus
daemon; else the caller's user's graphical session; else the error
org.freedesktop.login1.NoSessionForPID. TerminateSession marks the session it
ends with State "closing", so the driver can see which one it was.

Inhibit is the stock one (the caller holds the inhibitor while it keeps the
descriptor open), and it notes the descriptor's closing in the call log as
"InhibitorClosed", in order with the calls.
'''

import os
import time

import dbus
from gi.repository import GLib

# pylint: disable=wildcard-import,unused-wildcard-import
from dbusmock.templates.logind import *  # noqa: F401,F403
from dbusmock.templates import logind as _stock
from dbusmock import MOCK_IFACE, mockobject

GRAPHICAL_SESSION = 'e2e1'
TEXT_SESSION = 'e2e2'
SESSION_IFACE = 'org.freedesktop.login1.Session'
SESSION_PREFIX = '/org/freedesktop/login1/session/'
NO_SESSION_FOR_PID = 'org.freedesktop.login1.NoSessionForPID'
NO_SUCH_SESSION = 'org.freedesktop.login1.NoSuchSession'


def load(mock, parameters):
    _stock.load(mock, parameters)
    mock.session_of_process = {}
    mock.AddSession(GRAPHICAL_SESSION, 'seat0', os.getuid(), 'e2e', True)
    mock.AddSession(TEXT_SESSION, 'seat0', os.getuid(), 'e2e', False)
    mockobject.objects[SESSION_PREFIX + GRAPHICAL_SESSION].Set(SESSION_IFACE, 'Type', 'x11')
    mockobject.objects[SESSION_PREFIX + TEXT_SESSION].Set(SESSION_IFACE, 'Type', 'tty')

    # The stock methods of these names know nothing of "auto": ours replace
    # them (defined here, so that loading the template does not add them twice).
    @dbus.service.method(_stock.MAIN_IFACE, in_signature='s', out_signature='o',
                         sender_keyword='sender')
    def GetSession(self, name, sender=None):
        return dbus.ObjectPath(SESSION_PREFIX + _resolve(self, name, sender))

    @dbus.service.method(_stock.MAIN_IFACE, in_signature='s', out_signature='',
                         sender_keyword='sender')
    def TerminateSession(self, name, sender=None):
        session_id = _resolve(self, name, sender)
        mockobject.objects[SESSION_PREFIX + session_id].Set(SESSION_IFACE, 'State', 'closing')

    for method in (GetSession, TerminateSession):
        logged = mockobject.loggedmethod(mock, method)
        setattr(mock.__class__, method.__name__, logged)
        # pylint: disable=protected-access
        mock.methods[_stock.MAIN_IFACE][method.__name__] = (
            logged._dbus_in_signature, logged._dbus_out_signature, '', logged)


def _sessions():
    return {path[len(SESSION_PREFIX):]: obj for path, obj in mockobject.objects.items()
            if path.startswith(SESSION_PREFIX)}


def _resolve(mock, name, sender):
    '''The session id that logind would resolve name to for the caller sender.'''
    sessions = _sessions()
    if name not in ('auto', 'self'):
        if name not in sessions:
            raise dbus.exceptions.DBusException(f"No session '{name}' known",
                                                name=NO_SUCH_SESSION)
        return name
    daemon = dbus.Interface(mock.connection.get_object('org.freedesktop.DBus',
                                                       '/org/freedesktop/DBus'),
                            'org.freedesktop.DBus')
    pid = int(daemon.GetConnectionUnixProcessID(sender))
    uid = int(daemon.GetConnectionUnixUser(sender))
    own = mock.session_of_process.get(pid)
    if own in sessions:
        return own
    if name == 'auto':
        for session_id, obj in sorted(sessions.items()):
            if (int(obj.Get(SESSION_IFACE, 'User')[0]) == uid and
                    obj.Get(SESSION_IFACE, 'Type') in ('x11', 'wayland', 'mir')):
                return session_id
    raise dbus.exceptions.DBusException(
        'Caller does not belong to any known session and doesn\'t own any suitable session.',
        name=NO_SESSION_FOR_PID)


@dbus.service.method(_stock.MAIN_IFACE, in_signature='ssss', out_signature='h')
def Inhibit(self, what, who, why, mode):
    if not hasattr(mockobject, 'inhibitors'):
        mockobject.inhibitors = []
    kept, given = os.pipe()
    inhibitor = (what, who, why, mode, dbus.UInt32(os.getuid()), dbus.UInt32(os.getpid()))
    mockobject.inhibitors.append(inhibitor)

    def closed(fd, _condition):
        os.close(fd)
        mockobject.inhibitors.remove(inhibitor)
        self.call_log.append((int(time.time()), 'InhibitorClosed', [what, who, why, mode]))
        return False
    # Above the bus's priority: a descriptor closed before a call was sent is
    # logged before the call, even when both are seen in one wake-up.
    GLib.unix_fd_add_full(GLib.PRIORITY_HIGH, kept, GLib.IO_HUP, closed)
    # Once the answer has taken its copy, the caller's is the only one left.
    GLib.idle_add(os.close, given)
    return given


@dbus.service.method(MOCK_IFACE, in_signature='us', out_signature='')
def SetSessionOfProcess(self, pid, session_id):
    '''Makes process pid a member of session_id, as its cgroup would.'''
    self.session_of_process[int(pid)] = str(session_id)


@dbus.service.method(MOCK_IFACE, in_signature='ssss', out_signature='')
def AddInhibitor(_, what, who, why, mode):
    '''An inhibitor held by another program, as ListInhibitors lists it.'''
    if not hasattr(mockobject, 'inhibitors'):
        mockobject.inhibitors = []
    mockobject.inhibitors.append((what, who, why, mode, dbus.UInt32(1000), dbus.UInt32(4242)))
