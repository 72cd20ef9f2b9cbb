#pragma once
// Reading the desktop on X11: the RandR monitors and grabs of a monitor's rectangle of the root window
// (MIT-SHM when the server offers it, XGetImage otherwise), converted to BGRX rows.
#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/services.h"

namespace vistelo::platform::x11 {

struct Monitor {
  // The monitor's name atom: atoms live as long as the server, so the identifier keeps naming the same
  // monitor while others come, go or move. Without RandR 1.5 the one monitor is the root window.
  DisplayId id = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool primary = false;
  std::vector<unsigned long> outputs;  // RandR outputs showing it
};

// The active monitors in the server's order, read from the server; nothing when it did not answer.
std::optional<std::vector<Monitor>> read_monitors(Display* display);

// The same list as the calling thread's connection last read it, read again only after a RandR change
// notification (or a new root window size) has arrived on that connection; the notifications are taken
// in on each call. `display` must be the calling thread's own connection (thread_display()).
std::optional<std::vector<Monitor>> cached_monitors(Display* display);

// Whether an output name is a laptop's own panel (eDP, LVDS, DSI).
bool is_panel_output_name(std::string_view name);

// Whether one of the outputs is a laptop panel.
bool shows_on_panel(Display* display, const std::vector<unsigned long>& outputs);

struct ShmSegment;

// One grab of a monitor. It covers the part of the monitor that lies on the root window; the rest of the
// monitor reads as black.
class Grab : public DisplayImage {
 public:
  ~Grab() override;
  Grab(const Grab&) = delete;
  Grab& operator=(const Grab&) = delete;

  const XImage& image() const { return *image_; }
  int monitor_width() const { return monitor_width_; }
  int monitor_height() const { return monitor_height_; }
  // Where the grabbed part starts inside the monitor.
  int offset_x() const { return offset_x_; }
  int offset_y() const { return offset_y_; }
  bool through_shared_memory() const { return segment_ != nullptr; }

 private:
  friend std::unique_ptr<Grab> grab_monitor(Display*, const Monitor&, bool);
  Grab() = default;
  XImage* image_ = nullptr;                // owned, unless the segment owns it
  std::unique_ptr<ShmSegment> segment_;    // borrowed from the thread's spare, given back on release
  int monitor_width_ = 0;
  int monitor_height_ = 0;
  int offset_x_ = 0;
  int offset_y_ = 0;
};

// Grabs the monitor's rectangle of the root window; null when nothing of it could be read. With
// allow_shared_memory false it always uses XGetImage.
std::unique_ptr<Grab> grab_monitor(Display* display, const Monitor& monitor, bool allow_shared_memory = true);

// The grab as width x height BGRX pixels (width * 4 bytes per row, no padding), scaled by nearest
// neighbour when the size differs from the monitor's; nothing when the pixel format is not a true-colour
// one or the memory cannot be had.
std::optional<std::vector<std::uint8_t>> to_bgrx(const Grab& grab, std::uint32_t width, std::uint32_t height);

}  // namespace vistelo::platform::x11
