#!/usr/bin/python3
'''A notification server for the end-to-end tests that holds its answers to
Notify until the driver lets them go: a server that answers late, or never.

It owns org.freedesktop.Notifications on the bus given as the only argument
and takes Notify and CloseNotification as the real thing does, but keeps the
caller waiting for Notify's id. On its own interface it offers Release(),
which answers every held Notify (ids count from 1, one per Notify), and
Calls(), every call taken so far as JSON [[method, [args...]], ...].
'''

import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = 'org.freedesktop.Notifications'
PATH = '/org/freedesktop/Notifications'
IFACE = 'org.freedesktop.Notifications'
CONTROL_IFACE = 'example.quillamar.tests.HeldNotifications'


def plain(value):
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, (dbus.Array, list)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16,
                          dbus.UInt32, dbus.UInt64)):
        return int(value)
    return value


class Server(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.calls = []
        self.held = []
        self.last_id = 0

    @dbus.service.method(IFACE, in_signature='susssasa{sv}i', out_signature='u',
                         async_callbacks=('reply', 'error'))
    def Notify(self, app, replaces, icon, summary, body, actions, hints, expiry,
               reply, error):  # pylint: disable=unused-argument
        self.calls.append(['Notify', plain([app, replaces, icon, summary, body, actions,
                                            hints, expiry])])
        self.last_id += 1
        self.held.append((self.last_id, reply))

    @dbus.service.method(IFACE, in_signature='u')
    def CloseNotification(self, notification_id):
        self.calls.append(['CloseNotification', [int(notification_id)]])

    @dbus.service.method(IFACE, out_signature='as')
    def GetCapabilities(self):
        return ['actions', 'body']

    @dbus.service.method(IFACE, out_signature='ssss')
    def GetServerInformation(self):
        return ('held-notifications', 'quillamar tests', '1', '1.2')

    @dbus.service.method(CONTROL_IFACE)
    def Release(self):
        held, self.held = self.held, []
        for notification_id, reply in held:
            reply(dbus.UInt32(notification_id))

    @dbus.service.method(CONTROL_IFACE, out_signature='s')
    def Calls(self):
        return json.dumps(self.calls)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(sys.argv[1])
    server = Server(bus)  # pylint: disable=unused-variable
    bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    GLib.MainLoop().run()


if __name__ == '__main__':
    main()
