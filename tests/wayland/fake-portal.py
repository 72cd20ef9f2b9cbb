#!/usr/bin/python3
"""A stand-in for the desktop portal's front end (org.freedesktop.portal.Desktop) on a private bus,
for the restore-token road of the Wayland adapter's portal session, which Debian 12's portal (its
RemoteDesktop is version 1) cannot show: it answers RemoteDesktop and ScreenCast as a portal of the
given version would, hands out restore tokens, turns down a token named "refused", never answers
the Start of a session asked with the token "unanswered" (a customer who leaves the dialog open),
and writes each call's options to a log as one JSON line."""
import argparse
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
XML = """
<node>
 <interface name="org.freedesktop.portal.RemoteDesktop">
  <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <method name="SelectDevices"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <method name="NotifyKeyboardKeycode"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/></method>
  <property name="version" type="u" access="read"/>
 </interface>
 <interface name="org.freedesktop.portal.Inhibit">
  <method name="Inhibit"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
 </interface>
 <interface name="org.freedesktop.portal.ScreenCast">
  <method name="SelectSources"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <property name="version" type="u" access="read"/>
  <property name="AvailableCursorModes" type="u" access="read"/>
 </interface>
</node>
"""
SESSION_XML = """
<node><interface name="org.freedesktop.portal.Session"><method name="Close"/><signal name="Closed"/></interface></node>
"""
REQUEST_XML = """
<node><interface name="org.freedesktop.portal.Request"><method name="Close"/></interface></node>
"""


def plain(options):
    return {k: (v.unpack() if isinstance(v, GLib.Variant) else v) for k, v in options.items()}


class Portal:
    def __init__(self, bus, version, log):
        self.bus = bus
        self.version = version
        self.log_path = log
        self.tokens = 0
        self.sessions = {}
        self.session_node = Gio.DBusNodeInfo.new_for_xml(SESSION_XML).interfaces[0]
        self.request_node = Gio.DBusNodeInfo.new_for_xml(REQUEST_XML).interfaces[0]

    def log(self, entry):
        with open(self.log_path, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def respond(self, sender, options, code, results):
        token = options.get("handle_token", "t")
        path = f"{PATH}/request/{sender[1:].replace('.', '_')}/{token}"
        # The answer comes after the call returned, as the portal's does.
        GLib.idle_add(lambda: self.bus.emit_signal(sender, path, "org.freedesktop.portal.Request", "Response",
                                                   GLib.Variant("(ua{sv})", (code, results))) and False)
        return path

    def on_call(self, conn, sender, path, iface, method, params, inv):
        args = params.unpack()
        if iface == "org.freedesktop.portal.Session":
            self.log({"method": "Close", "session": path})
            inv.return_value(None)
            return
        if iface == "org.freedesktop.portal.Request":
            self.log({"method": "RequestClose", "request": path})
            inv.return_value(None)
            return
        if method == "Inhibit":
            self.log({"method": method, "flags": args[1], "options": plain(args[2])})
            token = args[2].get("handle_token", "t")
            path = f"{PATH}/request/{sender[1:].replace('.', '_')}/{token}"
            conn.register_object(path, self.request_node, self.on_call, None, None)
            inv.return_value(GLib.Variant("(o)", (path,)))
            return
        if method == "NotifyKeyboardKeycode":
            self.log({"method": method, "keycode": args[2], "state": args[3]})
            inv.return_value(None)
            return
        options = args[-1]
        self.log({"method": method, "options": plain(options)})
        if method == "CreateSession":
            handle = f"{PATH}/session/{sender[1:].replace('.', '_')}/{options.get('session_handle_token', 's')}"
            if handle not in self.sessions:
                self.sessions[handle] = conn.register_object(handle, self.session_node, self.on_call, None, None)
            req = self.respond(sender, options, 0, {"session_handle": GLib.Variant("s", handle)})
        elif method == "SelectDevices":
            if self.version < 2 and "persist_mode" in options:
                inv.return_dbus_error("org.freedesktop.portal.Error.InvalidArgument", "Remote desktop sessions cannot persist")
                return
            self.refused = options.get("restore_token") == "refused"
            self.unanswered = options.get("restore_token") == "unanswered"
            req = self.respond(sender, options, 0, {})
        elif method == "SelectSources":
            req = self.respond(sender, options, 0, {})
        elif method == "Start":
            if getattr(self, "unanswered", False):
                # The customer never answers: the call returns, its Response never comes.
                token = options.get("handle_token", "t")
                inv.return_value(GLib.Variant("(o)", (f"{PATH}/request/{sender[1:].replace('.', '_')}/{token}",)))
                return
            if getattr(self, "refused", False):
                req = self.respond(sender, options, 2, {})
            else:
                results = {
                    "devices": GLib.Variant("u", 3),
                    "streams": GLib.Variant("a(ua{sv})", [(77, {"position": GLib.Variant("(ii)", (0, 0)),
                                                                "size": GLib.Variant("(ii)", (640, 480))})]),
                }
                if self.version >= 2:
                    self.tokens += 1
                    results["restore_token"] = GLib.Variant("s", f"token-{self.tokens}")
                req = self.respond(sender, options, 0, results)
        else:
            inv.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)
            return
        inv.return_value(GLib.Variant("(o)", (req,)))

    def on_prop(self, conn, sender, path, iface, prop):
        if prop == "AvailableCursorModes":
            return GLib.Variant("u", 7)
        return GLib.Variant("u", self.version if iface.endswith("RemoteDesktop") else 4)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--version", type=int, default=2)
    ap.add_argument("--log", required=True)
    a = ap.parse_args()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    portal = Portal(bus, a.version, a.log)
    for iface in Gio.DBusNodeInfo.new_for_xml(XML).interfaces:
        bus.register_object(PATH, iface, portal.on_call, portal.on_prop, None)
    loop = GLib.MainLoop()
    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: print("ready", flush=True), lambda *_: loop.quit())
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()


if __name__ == "__main__":
    sys.exit(main())
