#pragma once
// The X server's pointer as the capture tests want it: a solid square of one colour, or nothing at
// all, with a known hot spot, defined on the root window and warped to a known place.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdint>
#include <vector>

namespace vistelo::testing {

// Defines the root window's cursor on `display` (keep the connection open while it is wanted). With
// `visible` false the cursor has no opaque pixel: grabs and frames then show no pointer.
inline void define_root_cursor(Display* display, unsigned size, unsigned hot_x, unsigned hot_y, bool visible,
                               std::uint32_t rgb = 0xff00ff) {
  const Window root = XDefaultRootWindow(display);
  const std::vector<char> ones((size + 7) / 8 * size, static_cast<char>(0xff));
  const std::vector<char> zeros(ones.size(), 0);
  Pixmap source = XCreateBitmapFromData(display, root, ones.data(), size, size);
  Pixmap mask = XCreateBitmapFromData(display, root, visible ? ones.data() : zeros.data(), size, size);
  XColor colour{};
  colour.red = static_cast<unsigned short>(((rgb >> 16) & 0xff) * 257);
  colour.green = static_cast<unsigned short>(((rgb >> 8) & 0xff) * 257);
  colour.blue = static_cast<unsigned short>((rgb & 0xff) * 257);
  XColor black{};
  const Cursor cursor = XCreatePixmapCursor(display, source, mask, &colour, &black, hot_x, hot_y);
  XDefineCursor(display, root, cursor);
  XFreeCursor(display, cursor);
  XFreePixmap(display, source);
  XFreePixmap(display, mask);
  XSync(display, False);
}

inline void warp_pointer(Display* display, int x, int y) {
  XWarpPointer(display, 0, XDefaultRootWindow(display), 0, 0, 0, 0, x, y);
  XSync(display, False);
}

// The pointer moved the way a mouse or the supporter's input moves it (a warp by a program is not
// told as a move, so a capture that sleeps on a still screen shows it only at the next change).
inline void move_pointer(Display* display, int x, int y) {
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XSync(display, False);
}

}  // namespace vistelo::testing
