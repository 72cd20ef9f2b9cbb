#pragma once
// The customer's pointer drawn into a captured frame, so that the supporter sees where it is. Only the
// pixels under the pointer change, so a move of the pointer changes only the tiles it touches.
#include <cstdint>
#include <span>

#include "platform/services.h"

namespace vistelo {

// Draws `pointer` over a BGRX frame of width x height that shows the display at `display`. Parts off
// the frame are left out; an image whose pixels do not match its size draws nothing.
void draw_pointer(std::span<std::uint8_t> frame, std::uint32_t width, std::uint32_t height,
                  const MonitorRect& display, const platform::PointerImage& pointer);

}  // namespace vistelo
