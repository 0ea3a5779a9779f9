#!/usr/bin/python3
'''A logind that never answers, for the end-to-end tests: it owns
org.freedesktop.login1 on the private bus it is given, prints the member name
of every method call it receives (one line each) and never replies, so every
caller has to rely on its own timeout.

Usage: silent_logind.py ADDRESS   (a unix:path= address of the test's own bus)
'''

import sys

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
from gi.repository import GLib

NAME = 'org.freedesktop.login1'


def main():
    if len(sys.argv) != 2 or not sys.argv[1].startswith('unix:path='):
        sys.exit('usage: silent_logind.py unix:path=SOCKET (a private test bus)')
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(sys.argv[1])

    def swallow(_connection, message):
        if message.get_type() != dbus.lowlevel.MESSAGE_TYPE_METHOD_CALL:
            return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
        print(message.get_member(), flush=True)
        return dbus.lowlevel.HANDLER_RESULT_HANDLED

    bus.add_message_filter(swallow)
    if bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != \
            dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        sys.exit(f'cannot own {NAME}')
    GLib.MainLoop().run()


if __name__ == '__main__':
    main()
