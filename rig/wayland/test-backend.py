#!/usr/bin/python3
"""A portal backend for tests only: ScreenCast and RemoteDesktop for xdg-desktop-portal that
approve every request without a dialog and hand on mutter's own screen cast and remote-desktop
sessions (org.gnome.Mutter.ScreenCast, org.gnome.Mutter.RemoteDesktop).

It exists because a headless desktop has nobody to press the consent dialog. It is never
installed: rig/wayland/desktop starts it on its private bus and names it to the portal through
XDG_DESKTOP_PORTAL_DIR. Every decision is written to --consent-log, one line each ("approved" where
a desktop would have asked, "restored" where a restore token spared the question), so tests can
assert when a customer would have been asked.
"""
import argparse
import os
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.impl.portal.desktop.vistelotest"
PATH = "/org/freedesktop/portal/desktop"
MUTTER_SC = ("org.gnome.Mutter.ScreenCast", "/org/gnome/Mutter/ScreenCast")
MUTTER_RD = ("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop")
RESTORE_VENDOR = "vistelo-test"
OK, CANCELLED, FAILED = 0, 1, 2

XML = """
<node>
 <interface name="org.freedesktop.impl.portal.ScreenCast">
  <method name="CreateSession"><arg type="o" direction="in"/><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="u" direction="out"/><arg type="a{sv}" direction="out"/></method>
  <method name="SelectSources"><arg type="o" direction="in"/><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="u" direction="out"/><arg type="a{sv}" direction="out"/></method>
  <method name="Start"><arg type="o" direction="in"/><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="u" direction="out"/><arg type="a{sv}" direction="out"/></method>
  <property name="AvailableSourceTypes" type="u" access="read"/>
  <property name="AvailableCursorModes" type="u" access="read"/>
  <property name="version" type="u" access="read"/>
 </interface>
 <interface name="org.freedesktop.impl.portal.RemoteDesktop">
  <method name="CreateSession"><arg type="o" direction="in"/><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="u" direction="out"/><arg type="a{sv}" direction="out"/></method>
  <method name="SelectDevices"><arg type="o" direction="in"/><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="u" direction="out"/><arg type="a{sv}" direction="out"/></method>
  <method name="Start"><arg type="o" direction="in"/><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="u" direction="out"/><arg type="a{sv}" direction="out"/></method>
  <method name="NotifyPointerMotion"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="d" direction="in"/><arg type="d" direction="in"/></method>
  <method name="NotifyPointerMotionAbsolute"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="u" direction="in"/><arg type="d" direction="in"/><arg type="d" direction="in"/></method>
  <method name="NotifyPointerButton"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/></method>
  <method name="NotifyPointerAxis"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="d" direction="in"/><arg type="d" direction="in"/></method>
  <method name="NotifyPointerAxisDiscrete"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="u" direction="in"/><arg type="i" direction="in"/></method>
  <method name="NotifyKeyboardKeycode"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/></method>
  <method name="NotifyKeyboardKeysym"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/></method>
  <property name="AvailableDeviceTypes" type="u" access="read"/>
  <property name="version" type="u" access="read"/>
 </interface>
 <interface name="org.freedesktop.impl.portal.Session">
  <method name="Close"/>
  <signal name="Closed"/>
  <property name="version" type="u" access="read"/>
 </interface>
 <interface name="org.freedesktop.impl.portal.Request">
  <method name="Close"/>
 </interface>
</node>
"""
NODE = Gio.DBusNodeInfo.new_for_xml(XML)
IFACE = {i.name.rsplit(".", 1)[1]: i for i in NODE.interfaces}


class Session:
    def __init__(self, handle, app_id):
        self.handle = handle
        self.app_id = app_id
        self.devices = 0
        self.remote = False
        self.cursor_mode = 1
        self.persist_mode = 0
        self.restored = False
        self.rd = None  # mutter remote-desktop session path
        self.sc = None  # mutter screen cast session path
        self.streams = {}  # PipeWire node id -> mutter stream path
        self.reg = None


class Backend:
    def __init__(self, bus, log_path, devices_file=None):
        self.bus = bus
        self.sessions = {}
        self.log_path = log_path
        self.devices_file = devices_file

    def granted(self, asked):
        """The devices a customer allows: all that were asked, unless the devices file (a number the
        test writes, as GNOME's "Allow remote interaction" switch left off gives 0) allows fewer."""
        devices = asked or 3
        try:
            with open(self.devices_file) as f:
                devices &= int(f.read().strip())
        except (TypeError, OSError, ValueError):
            pass
        return devices

    def log(self, line):
        if self.log_path:
            with open(self.log_path, "a") as f:
                f.write(line + "\n")
        print(line, flush=True)

    def mutter(self, service, iface, method, args, reply=None):
        """A call to one of mutter's objects, `service` being a (bus name, object path) pair."""
        name, path = service
        return self.bus.call_sync(name, path, iface, method, args, GLib.VariantType(reply) if reply else None,
                                  Gio.DBusCallFlags.NONE, 10000, None)

    # --- the portal's calls ---------------------------------------------------------------
    def on_call(self, conn, sender, path, iface, method, params, inv):
        try:
            kind = iface.rsplit(".", 1)[1]
            if kind == "Session":
                self.close(path)
                return inv.return_value(None)
            if kind == "Request":
                return inv.return_value(None)
            args = params.unpack()
            if method == "CreateSession":
                handle, session_handle, app_id, _ = args
                s = self.sessions.get(session_handle) or Session(session_handle, app_id)
                s.remote = s.remote or kind == "RemoteDesktop"
                if not s.reg:
                    s.reg = conn.register_object(session_handle, IFACE["Session"], self.on_call, self.on_prop, None)
                self.sessions[session_handle] = s
                return inv.return_value(GLib.Variant("(ua{sv})", (OK, {"session_id": GLib.Variant("s", session_handle)})))
            if method == "SelectDevices":
                s = self.sessions[args[1]]
                s.devices = args[3].get("types", 3) or 3
                self.take_restore(s, args[3])
                return inv.return_value(GLib.Variant("(ua{sv})", (OK, {})))
            if method == "SelectSources":
                s = self.sessions[args[1]]
                s.cursor_mode = args[3].get("cursor_mode", 1) or 1
                self.take_restore(s, args[3])
                return inv.return_value(GLib.Variant("(ua{sv})", (OK, {})))
            if method == "Start":
                return self.start(self.sessions[args[1]], kind, inv)
            return self.notify(method, args, inv)
        except Exception as e:  # a test backend says what went wrong rather than hanging the portal
            self.log(f"error {method}: {e}")
            inv.return_dbus_error("org.freedesktop.portal.Error.Failed", str(e))

    def on_prop(self, conn, sender, path, iface, prop):
        kind = iface.rsplit(".", 1)[1]
        values = {
            ("ScreenCast", "AvailableSourceTypes"): 1,  # monitors
            ("ScreenCast", "AvailableCursorModes"): 1 | 2 | 4,  # hidden, embedded, metadata
            ("ScreenCast", "version"): 4,
            ("RemoteDesktop", "AvailableDeviceTypes"): 1 | 2,  # keyboard, pointer
            ("RemoteDesktop", "version"): 2,
            ("Session", "version"): 1,
        }
        return GLib.Variant("u", values[(kind, prop)])

    def take_restore(self, s, options):
        mode = options.get("persist_mode", 0)
        s.persist_mode = max(s.persist_mode, mode)
        data = options.get("restore_data")
        if data and data[0] == RESTORE_VENDOR:
            s.restored = True

    def start(self, s, kind, inv):
        sc_props = {}
        if s.remote:
            s.rd = self.mutter(MUTTER_RD, "org.gnome.Mutter.RemoteDesktop", "CreateSession", None, "(o)").unpack()[0]
            sid = self.bus.call_sync(MUTTER_RD[0], s.rd, "org.freedesktop.DBus.Properties", "Get",
                                     GLib.Variant("(ss)", ("org.gnome.Mutter.RemoteDesktop.Session", "SessionId")),
                                     GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, 10000, None).unpack()[0]
            sc_props["remote-desktop-session-id"] = GLib.Variant("s", sid)
            self.bus.signal_subscribe(MUTTER_RD[0], "org.gnome.Mutter.RemoteDesktop.Session", "Closed", s.rd, None,
                                      Gio.DBusSignalFlags.NONE, lambda *a: self.close(s.handle), None)
        s.sc = self.mutter(MUTTER_SC, "org.gnome.Mutter.ScreenCast", "CreateSession",
                           GLib.Variant("(a{sv})", (sc_props,)), "(o)").unpack()[0]
        # The primary monitor; cursor modes are numbered the same in mutter and the portal.
        mutter_cursor = {1: 0, 2: 1, 4: 2}.get(s.cursor_mode, 1)
        stream = self.bus.call_sync(MUTTER_SC[0], s.sc, "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
                                    GLib.Variant("(sa{sv})", ("", {"cursor-mode": GLib.Variant("u", mutter_cursor)})),
                                    GLib.VariantType("(o)"), Gio.DBusCallFlags.NONE, 10000, None).unpack()[0]

        def added(_c, _s, _p, _i, _n, params, *_):
            node = params.unpack()[0]
            s.streams[node] = stream
            p = self.bus.call_sync(MUTTER_SC[0], stream, "org.freedesktop.DBus.Properties", "Get",
                                   GLib.Variant("(ss)", ("org.gnome.Mutter.ScreenCast.Stream", "Parameters")),
                                   GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, 10000, None).unpack()[0]
            props = {"source_type": GLib.Variant("u", 1)}
            if "position" in p:
                props["position"] = GLib.Variant("(ii)", tuple(p["position"]))
            if "size" in p:
                props["size"] = GLib.Variant("(ii)", tuple(p["size"]))
            results = {"streams": GLib.Variant("a(ua{sv})", [(node, props)])}
            granted = self.granted(s.devices)
            if s.remote:
                results["devices"] = GLib.Variant("u", granted)
            if s.persist_mode:
                results["persist_mode"] = GLib.Variant("u", s.persist_mode)
                results["restore_data"] = GLib.Variant("(suv)", (RESTORE_VENDOR, 1, GLib.Variant("s", "primary")))
            self.log(f"{'restored' if s.restored else 'approved'} app={s.app_id!r} kind={kind} devices={granted} "
                     f"cursor_mode={s.cursor_mode} persist_mode={s.persist_mode} node={node} size={p.get('size')}")
            inv.return_value(GLib.Variant("(ua{sv})", (OK, results)))

        self.bus.signal_subscribe(MUTTER_SC[0], "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded", stream,
                                  None, Gio.DBusSignalFlags.NONE, added, None)
        if s.remote:
            self.bus.call_sync(MUTTER_RD[0], s.rd, "org.gnome.Mutter.RemoteDesktop.Session", "Start", None, None,
                               Gio.DBusCallFlags.NONE, 10000, None)
        else:
            self.bus.call_sync(MUTTER_SC[0], s.sc, "org.gnome.Mutter.ScreenCast.Session", "Start", None, None,
                               Gio.DBusCallFlags.NONE, 10000, None)

    def notify(self, method, args, inv):
        s = self.sessions[args[0]]
        rd = lambda m, sig, *v: self.bus.call_sync(MUTTER_RD[0], s.rd, "org.gnome.Mutter.RemoteDesktop.Session", m,
                                                   GLib.Variant(sig, v), None, Gio.DBusCallFlags.NONE, 10000, None)
        if method == "NotifyPointerMotion":
            rd("NotifyPointerMotionRelative", "(dd)", args[2], args[3])
        elif method == "NotifyPointerMotionAbsolute":
            rd("NotifyPointerMotionAbsolute", "(sdd)", s.streams[args[2]], args[3], args[4])
        elif method == "NotifyPointerButton":
            rd("NotifyPointerButton", "(ib)", args[2], bool(args[3]))
        elif method == "NotifyPointerAxis":
            rd("NotifyPointerAxis", "(ddu)", args[2], args[3], 1 if args[1].get("finish") else 0)
        elif method == "NotifyPointerAxisDiscrete":
            rd("NotifyPointerAxisDiscrete", "(ui)", args[2], args[3])
        elif method == "NotifyKeyboardKeycode":
            rd("NotifyKeyboardKeycode", "(ub)", args[2], bool(args[3]))
        elif method == "NotifyKeyboardKeysym":
            rd("NotifyKeyboardKeysym", "(ub)", args[2], bool(args[3]))
        inv.return_value(None)

    def close(self, handle):
        s = self.sessions.pop(handle, None)
        if not s:
            return
        try:
            if s.rd:
                self.bus.call_sync(MUTTER_RD[0], s.rd, "org.gnome.Mutter.RemoteDesktop.Session", "Stop", None, None,
                                   Gio.DBusCallFlags.NONE, 2000, None)
            elif s.sc:
                self.bus.call_sync(MUTTER_SC[0], s.sc, "org.gnome.Mutter.ScreenCast.Session", "Stop", None, None,
                                   Gio.DBusCallFlags.NONE, 2000, None)
        except GLib.Error:
            pass  # mutter may have ended it first
        self.bus.emit_signal(None, handle, "org.freedesktop.impl.portal.Session", "Closed", None)
        if s.reg:
            self.bus.unregister_object(s.reg)
        self.log(f"closed app={s.app_id!r}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--consent-log")
    ap.add_argument("--devices-file")
    ap.add_argument("--stop-file", help="when a test creates it, every session ends, as a customer stops the sharing")
    a = ap.parse_args()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    backend = Backend(bus, a.consent_log, a.devices_file)
    if a.stop_file:
        def stop_sharing():
            if os.path.exists(a.stop_file):
                os.unlink(a.stop_file)
                backend.log("stopped by the customer")
                for handle in list(backend.sessions):
                    backend.close(handle)
            return True
        GLib.timeout_add(50, stop_sharing)
    bus.register_object(PATH, IFACE["ScreenCast"], backend.on_call, backend.on_prop, None)
    bus.register_object(PATH, IFACE["RemoteDesktop"], backend.on_call, backend.on_prop, None)
    loop = GLib.MainLoop()
    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, None, lambda *a: loop.quit())
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()


if __name__ == "__main__":
    sys.exit(main())
