#!/usr/bin/python3
"""A stand-in org.freedesktop.Notifications for tests: records each Notify call as one JSON
line in the file named by the first argument. The second argument, when given, lists the
capabilities it claims (comma-separated; "body" otherwise); with a third, "silent", it records
each Notify call but never answers it, as a service that hangs. Needs Debian's python3-dbus and
python3-gi."""
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

INTERFACE = "org.freedesktop.Notifications"


class Notifications(dbus.service.Object):
    def __init__(self, bus, record, capabilities, silent):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.record = record
        self.capabilities = capabilities
        self.silent = silent
        self.unanswered = []
        self.next_id = 1

    @dbus.service.method(INTERFACE, in_signature="susssasa{sv}i", out_signature="u",
                         async_callbacks=("answer", "fail"))
    def Notify(self, app_name, replaces_id, icon, summary, body, actions, hints, timeout, answer, fail):
        with open(self.record, "a", encoding="utf-8") as out:
            out.write(json.dumps({
                "app_name": str(app_name), "replaces_id": int(replaces_id), "icon": str(icon),
                "summary": str(summary), "body": str(body), "actions": len(actions),
                "hints": len(hints), "timeout": int(timeout),
            }) + "\n")
        self.next_id += 1
        if self.silent:
            self.unanswered.append(answer)
        else:
            answer(dbus.UInt32(self.next_id - 1))

    @dbus.service.method(INTERFACE, out_signature="as")
    def GetCapabilities(self):
        return self.capabilities

    @dbus.service.method(INTERFACE, out_signature="ssss")
    def GetServerInformation(self):
        return ("recorder", "dorv tests", "1", "1.2")

    @dbus.service.method(INTERFACE, in_signature="u")
    def CloseNotification(self, _id):
        pass


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    capabilities = sys.argv[2].split(",") if len(sys.argv) > 2 else ["body"]
    silent = len(sys.argv) > 3 and sys.argv[3] == "silent"
    Notifications(bus, sys.argv[1], capabilities, silent)
    name = dbus.service.BusName(INTERFACE, bus, do_not_queue=True)
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    main()
