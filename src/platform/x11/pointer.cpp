// The pointer on X11, from XFixes: the server's current cursor image (ARGB, premultiplied, with its hot
// spot) and the pointer's place on the root window, in one request.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include "platform/x11/connection.h"
#include "platform/x11/x11_services.h"

namespace vistelo::platform {
namespace {

const char kFixesSupport = 0;

struct FixesSupport : x11::ConnectionState {
  bool usable = false;
};

bool fixes_usable(Display* display) {
  auto* support = static_cast<FixesSupport*>(x11::connection_state(&kFixesSupport));
  if (support == nullptr) {
    auto fresh = std::make_unique<FixesSupport>();
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    // Cursor images came with version 1 (the version is announced before any request).
    fresh->usable = XFixesQueryExtension(display, &event_base, &error_base) != 0 &&
                    XFixesQueryVersion(display, &major, &minor) != 0 && major >= 1;
    support = fresh.get();
    x11::set_connection_state(&kFixesSupport, std::move(fresh));
  }
  return support->usable;
}

}  // namespace

std::optional<PointerImage> X11Services::pointer_image() {
  x11::XlibScope scope;
  Display* display = x11::thread_display();
  if (display == nullptr || !fixes_usable(display)) return std::nullopt;
  XFixesCursorImage* cursor = XFixesGetCursorImage(display);
  if (cursor == nullptr) return std::nullopt;
  PointerImage pointer;
  pointer.x = cursor->x;
  pointer.y = cursor->y;
  pointer.hot_x = cursor->xhot;
  pointer.hot_y = cursor->yhot;
  pointer.width = cursor->width;
  pointer.height = cursor->height;
  // Xlib hands each 32-bit pixel over in a long.
  const std::size_t count = std::size_t{cursor->width} * cursor->height;
  pointer.argb.resize(count);
  for (std::size_t i = 0; i < count; ++i) pointer.argb[i] = static_cast<std::uint32_t>(cursor->pixels[i]);
  XFree(cursor);
  return pointer;
}

}  // namespace vistelo::platform
