// The pointer on macOS: the system cursor as AppKit reports it (whichever application set it) drawn at
// its size in points with premultiplied alpha, and the pointer's place from an event made without a
// source, which carries the current location in global display points.
#include <algorithm>
#include <cmath>

#include "platform/macos/macos_services.h"
#include "platform/macos/objc_runtime.h"
#include "platform/macos/system_declarations.h"

namespace vistelo::platform {
namespace {

namespace rt = vistelo::apple;

// Two doubles come back in registers on both 64-bit architectures, so these go through objc_msgSend.
using SendPoint = rt::NSPoint (*)(rt::ObjcId, rt::SEL);
using SendSize = rt::NSSize (*)(rt::ObjcId, rt::SEL);
using SendImageForRect = rt::CGImageRef (*)(rt::ObjcId, rt::SEL, rt::NSRect*, rt::ObjcId, rt::ObjcId);

// Larger than any cursor the system draws, accessibility sizes included.
constexpr double kLargestSide = 512;

std::optional<rt::CGPoint> pointer_location() {
  rt::CGEventRef event = rt::CGEventCreate(nullptr);
  if (event == nullptr) return std::nullopt;
  const rt::CGPoint at = rt::CGEventGetLocation(event);
  rt::CFRelease(event);
  return at;
}

// The image drawn into a fresh bitmap of width x height: blue, green, red, alpha, premultiplied.
std::optional<std::vector<std::uint32_t>> draw_premultiplied(rt::CGImageRef image, std::uint32_t width,
                                                             std::uint32_t height) {
  rt::CGColorSpaceRef space = rt::CGColorSpaceCreateDeviceRGB();
  if (space == nullptr) return std::nullopt;
  rt::CGContextRef context = rt::CGBitmapContextCreate(nullptr, width, height, 8, std::size_t{width} * 4, space,
                                                       rt::kBitmapInfoPremultipliedBGRA);
  rt::CGColorSpaceRelease(space);
  if (context == nullptr) return std::nullopt;
  const rt::CGRect rect{{0, 0}, {static_cast<double>(width), static_cast<double>(height)}};
  rt::CGContextDrawImage(context, rect, image);
  std::optional<std::vector<std::uint32_t>> pixels;
  const auto* data = static_cast<const std::uint8_t*>(rt::CGBitmapContextGetData(context));
  const std::size_t stride = rt::CGBitmapContextGetBytesPerRow(context);
  if (data != nullptr && stride >= std::size_t{width} * 4) {
    pixels.emplace(std::size_t{width} * height);
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t* p = data + y * stride + std::size_t{x} * 4;
        (*pixels)[std::size_t{y} * width + x] = std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 |
                                                std::uint32_t{p[1]} << 8 | p[0];
      }
  }
  rt::CGContextRelease(context);
  return pixels;
}

}  // namespace

std::optional<PointerImage> MacServices::pointer_image() {
  const auto at = pointer_location();
  if (!at) return std::nullopt;
  macos::AutoreleasePool pool;
  rt::ObjcId cursor = macos::send(macos::class_named("NSCursor"), "currentSystemCursor");
  rt::ObjcId image = macos::send(cursor, "image");
  if (image == nullptr) return std::nullopt;
  const rt::NSPoint hot = reinterpret_cast<SendPoint>(rt::objc_msgSend)(cursor, rt::sel_registerName("hotSpot"));
  const rt::NSSize size = reinterpret_cast<SendSize>(rt::objc_msgSend)(image, rt::sel_registerName("size"));
  if (!(size.width >= 1 && size.width <= kLargestSide && size.height >= 1 && size.height <= kLargestSide))
    return std::nullopt;
  const auto width = static_cast<std::uint32_t>(std::ceil(size.width));
  const auto height = static_cast<std::uint32_t>(std::ceil(size.height));
  rt::NSRect rect{{0, 0}, {size.width, size.height}};
  // The image's own, autoreleased: drawn here and not released.
  rt::CGImageRef cg = reinterpret_cast<SendImageForRect>(rt::objc_msgSend)(
      image, rt::sel_registerName("CGImageForProposedRect:context:hints:"), &rect, nullptr, nullptr);
  if (cg == nullptr) return std::nullopt;
  auto pixels = draw_premultiplied(cg, width, height);
  if (!pixels) return std::nullopt;
  PointerImage pointer;
  pointer.x = at->x;
  pointer.y = at->y;
  // The hot spot counts from the image's top-left corner, in points.
  pointer.hot_x = std::isfinite(hot.x) ? static_cast<std::int32_t>(std::lround(std::clamp(hot.x, 0.0, size.width))) : 0;
  pointer.hot_y = std::isfinite(hot.y) ? static_cast<std::int32_t>(std::lround(std::clamp(hot.y, 0.0, size.height))) : 0;
  pointer.width = width;
  pointer.height = height;
  pointer.argb = std::move(*pixels);
  return pointer;
}

}  // namespace vistelo::platform
