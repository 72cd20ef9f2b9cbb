#!/usr/bin/python3
"""Presses GNOME's own remote-desktop consent dialog on the headless desktop, as a customer would:
waits for it (pictures through mutter_snapshot), turns "Allow remote interaction" on, and presses
Share, with mutter's own remote-desktop input (org.gnome.Mutter.RemoteDesktop), which the portal's
dialog takes like a real pointer. For tests under `desktop --backend gnome` only; it knows the
dialog of xdg-desktop-portal-gnome 43 centred on the monitor.

  press-consent.py --snapshot MUTTER_SNAPSHOT [--timeout S]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

RD, SC = "org.gnome.Mutter.RemoteDesktop", "org.gnome.Mutter.ScreenCast"
# The dialog's accent: the Share button #3584e4, a switch turned on #4990e7.
# From the monitor's centre: inside the Share button, clear of its label; the switch's track left
# of its knob, which is blue only once on; the switch itself.
SHARE, SWITCH_TRACK, SWITCH = (178, -138), (175, 72), (190, 72)


def accent(rgb):
    r, g, b = rgb
    return r < 0x60 and 0x70 <= g <= 0xA0 and b >= 0xD0


class Screen:
    def __init__(self, snapshot):
        self.snapshot = snapshot
        self.path = os.path.join(tempfile.mkdtemp(dir=os.environ.get("HOME")), "screen.ppm")

    def take(self):
        subprocess.run([self.snapshot, self.path], check=True, stdout=subprocess.DEVNULL)
        data = open(self.path, "rb").read()
        magic, size, _max, pixels = data.split(b"\n", 3)
        self.w, self.h = map(int, size.split())
        self.pixels = pixels

    def at(self, offset):
        x, y = self.w // 2 + offset[0], self.h // 2 + offset[1]
        i = (y * self.w + x) * 3
        return tuple(self.pixels[i:i + 3])

    def point(self, offset):
        return float(self.w // 2 + offset[0]), float(self.h // 2 + offset[1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--snapshot", required=True)
    ap.add_argument("--timeout", type=float, default=20)
    a = ap.parse_args()
    screen = Screen(a.snapshot)
    end = time.monotonic() + a.timeout
    while True:
        screen.take()
        if accent(screen.at(SHARE)):
            break
        if time.monotonic() > end:
            print("press-consent: no dialog appeared", file=sys.stderr)
            return 1
        time.sleep(0.2)

    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def call(name, path, iface, method, args=None, reply=None):
        return bus.call_sync(name, path, iface, method, args, GLib.VariantType(reply) if reply else None,
                             Gio.DBusCallFlags.NONE, 10000, None)

    rd = call(RD, "/org/gnome/Mutter/RemoteDesktop", RD, "CreateSession", None, "(o)").unpack()[0]
    sid = call(RD, rd, "org.freedesktop.DBus.Properties", "Get", GLib.Variant("(ss)", (RD + ".Session", "SessionId")),
               "(v)").unpack()[0]
    sc = call(SC, "/org/gnome/Mutter/ScreenCast", SC, "CreateSession",
              GLib.Variant("(a{sv})", ({"remote-desktop-session-id": GLib.Variant("s", sid)},)), "(o)").unpack()[0]
    stream = call(SC, sc, SC + ".Session", "RecordMonitor", GLib.Variant("(sa{sv})", ("", {})), "(o)").unpack()[0]
    call(RD, rd, RD + ".Session", "Start")

    def move(point):
        call(RD, rd, RD + ".Session", "NotifyPointerMotionAbsolute", GLib.Variant("(sdd)", (stream,) + point))

    def click(point):
        move(point)
        time.sleep(0.2)
        for pressed in (True, False):
            call(RD, rd, RD + ".Session", "NotifyPointerButton", GLib.Variant("(ib)", (0x110, pressed)))
            time.sleep(0.05)

    try:
        # The virtual pointer joins the seat at its first event, which nobody sees: one motion first.
        move((10.0, 10.0))
        time.sleep(0.5)
        for _ in range(3):
            click(screen.point(SWITCH))
            time.sleep(0.5)
            screen.take()
            if accent(screen.at(SWITCH_TRACK)):
                break
        else:
            print("press-consent: the remote-interaction switch did not turn on", file=sys.stderr)
            return 1
        click(screen.point(SHARE))
        print("press-consent: remote interaction allowed, Share pressed", flush=True)
        return 0
    finally:
        call(RD, rd, RD + ".Session", "Stop")


if __name__ == "__main__":
    sys.exit(main())
