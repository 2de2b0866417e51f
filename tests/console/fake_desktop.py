#!/usr/bin/python3
"""A stand-in for the desktop's notification service and file manager on a
private session bus: records each call it gets as a file in RECORDS. The
service says it has the capabilities in FAKE_CAPABILITIES (blank-separated;
by default a body with markup, and actions), and its Invoke method plays a
user choosing one of a notification's actions.

Usage: fake_desktop.py RECORDS
"""
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

records = sys.argv[1]
capabilities = os.environ.get("FAKE_CAPABILITIES", "body body-markup actions").split()
calls = 0


def record(name, lines):
    """Writes one call's record whole, under a name that says it is complete."""
    global calls
    calls += 1
    path = os.path.join(records, "%s-%d" % (name, calls))
    with open(path + ".tmp", "w", encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")
    os.rename(path + ".tmp", path)


class Notifications(dbus.service.Object):
    @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        record("notify", [str(app), str(icon), str(summary), str(body), str(hints.get("desktop-entry", "")),
                          "|".join(str(a) for a in actions)])
        # The id is the record's number.
        return calls

    @dbus.service.method("org.freedesktop.Notifications", out_signature="as")
    def GetCapabilities(self):
        return capabilities

    @dbus.service.signal("org.freedesktop.Notifications", signature="us")
    def ActionInvoked(self, notification, key):
        pass

    @dbus.service.signal("org.freedesktop.Notifications", signature="uu")
    def NotificationClosed(self, notification, reason):
        pass

    @dbus.service.method("org.tolvek.FakeDesktop", in_signature="us")
    def Invoke(self, notification, key):
        self.ActionInvoked(notification, key)
        # Dismissed by the user, as a click does.
        self.NotificationClosed(notification, 2)

    @dbus.service.method("org.freedesktop.Notifications", out_signature="ssss")
    def GetServerInformation(self):
        return ("fake", "tolvek tests", "1", "1.2")


class FileManager(dbus.service.Object):
    @dbus.service.method("org.freedesktop.FileManager1", in_signature="ass")
    def ShowItems(self, uris, startup_id):
        record("show-items", [str(uri) for uri in uris])


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
names = [dbus.service.BusName("org.freedesktop.Notifications", bus),
         dbus.service.BusName("org.freedesktop.FileManager1", bus)]
services = [Notifications(bus, "/org/freedesktop/Notifications"),
            FileManager(bus, "/org/freedesktop/FileManager1")]
record("ready", [])
GLib.MainLoop().run()
