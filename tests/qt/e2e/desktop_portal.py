#!/usr/bin/python3
'''A desktop portal with only its inhibitor, for the end-to-end tests.

It owns org.freedesktop.portal.Desktop on the private session bus given as
the first argument and serves org.freedesktop.portal.Inhibit.Inhibit as the
real portal does: the request object is named by the caller's handle_token,
the handle is answered at once, and a Response follows on the request object
(0 when the backend holds the inhibitor). Request.Close on the handle lets go.

Each Close also notes the methods the mock logind on the private system bus
(the second argument) had taken by then: the program must let go of its
inhibitor before it makes the request at zero, and that note shows whether
it did, without any clock.

--answer says how Inhibit is answered: "hold" (the default), "refuse" (an
error, as a portal without a backend for it gives), "backend-refuses" (the
handle, then Response 2, as when the portal's backend fails) or "silent"
(never: a portal that hangs).

On its own interface it offers Calls(), every call taken so far as JSON
[[method, {...}], ...], and Held(), the handles held now.
'''

import argparse
import json

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = 'org.freedesktop.portal.Desktop'
PATH = '/org/freedesktop/portal/desktop'
INHIBIT_IFACE = 'org.freedesktop.portal.Inhibit'
REQUEST_IFACE = 'org.freedesktop.portal.Request'
CONTROL_IFACE = 'example.quillamar.tests.DesktopPortal'
LOGIND = 'org.freedesktop.login1'
LOGIND_PATH = '/org/freedesktop/login1'
MOCK_IFACE = 'org.freedesktop.DBus.Mock'


class Request(dbus.service.Object):
    def __init__(self, portal, path, sender):
        super().__init__(portal.connection, path)
        self.portal = portal
        self.path = path
        self.sender = sender

    @dbus.service.signal(REQUEST_IFACE, signature='ua{sv}')
    def Response(self, response, results):
        pass

    @dbus.service.method(REQUEST_IFACE, sender_keyword='sender')
    def Close(self, sender=None):
        if sender != self.sender:
            raise dbus.exceptions.DBusException('not your request',
                                                name='org.freedesktop.DBus.Error.AccessDenied')
        self.portal.closed(self)


class Portal(dbus.service.Object):
    def __init__(self, bus, system_address, answer):
        super().__init__(bus, PATH)
        self.system_address = system_address
        self.answer = answer
        self.calls = []
        self.requests = {}

    @dbus.service.method(INHIBIT_IFACE, in_signature='sua{sv}', out_signature='o',
                         sender_keyword='sender', async_callbacks=('reply', 'error'))
    def Inhibit(self, window, flags, options, reply, error, sender=None):
        token = str(options.get('handle_token', 'unnamed'))
        path = f'{PATH}/request/{sender[1:].replace(".", "_")}/{token}'
        self.calls.append(['Inhibit', {'window': str(window), 'flags': int(flags),
                                       'reason': str(options.get('reason', '')),
                                       'handle': path}])
        if self.answer == 'silent':
            return
        if self.answer == 'refuse':
            error(dbus.exceptions.DBusException(
                'No such interface "org.freedesktop.portal.Inhibit"',
                name='org.freedesktop.DBus.Error.UnknownMethod'))
            return
        request = Request(self, path, sender)
        self.requests[path] = request
        response = 2 if self.answer == 'backend-refuses' else 0

        def respond():
            request.Response(dbus.UInt32(response), dbus.Dictionary({}, signature='sv'))
            return False
        # After the answer, as the portal's backend answers later.
        GLib.idle_add(respond)
        reply(dbus.ObjectPath(path))

    def closed(self, request):
        bus = dbus.bus.BusConnection(self.system_address)
        try:
            calls = bus.get_object(LOGIND, LOGIND_PATH).GetCalls(dbus_interface=MOCK_IFACE)
            before = [str(method) for _, method, _ in calls]
        finally:
            bus.close()
        self.calls.append(['Close', {'handle': request.path, 'logind_before': before}])
        request.remove_from_connection()
        del self.requests[request.path]

    @dbus.service.method(CONTROL_IFACE, out_signature='s')
    def Calls(self):
        return json.dumps(self.calls)

    @dbus.service.method(CONTROL_IFACE, out_signature='as')
    def Held(self):
        return sorted(self.requests)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('session_address')
    parser.add_argument('system_address')
    parser.add_argument('--answer', choices=('hold', 'refuse', 'backend-refuses', 'silent'),
                        default='hold')
    args = parser.parse_args()
    for address in (args.session_address, args.system_address):
        if not address.startswith('unix:path='):
            parser.error(f'not a private test bus: {address}')
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(args.session_address)
    portal = Portal(bus, args.system_address, args.answer)  # pylint: disable=unused-variable
    if bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != \
            dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        raise SystemExit(f'cannot own {NAME}')
    GLib.MainLoop().run()


if __name__ == '__main__':
    main()
