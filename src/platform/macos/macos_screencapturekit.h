#pragma once
// Screen grabs through ScreenCaptureKit, where the system has its screenshot manager (macOS 14 and
// later): the display's shareable content, a filter of that display without our overlay, a
// configuration at the wanted size without the pointer, one screenshot. All of it is asynchronous in
// the framework; a grab waits for each answer a bounded time. Reached through the Objective-C runtime,
// with the framework loaded at run time: on macOS 12.0 to 13 there is nothing to link.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/macos/cg_declarations.h"

namespace vistelo::platform::macos {

class ScreenCaptureKit {
 public:
  // Loads the framework; the path is the system's, and tests give none.
  explicit ScreenCaptureKit(const char* framework_path);

  // Whether SCShareableContent and SCScreenshotManager are there (the framework loaded once).
  bool available();

  // An image of `display` at width x height pixels, without the pointer and without the window
  // numbered `exclude` of this process (0: none), retained for the caller; null on failure, with
  // `error` saying why.
  apple::CGImageRef grab(apple::CGDirectDisplayID display, std::size_t width, std::size_t height,
                         std::int64_t exclude, std::string& error);

 private:
  const char* framework_path_;
  std::once_flag load_once_;
  bool available_ = false;
};

}  // namespace vistelo::platform::macos
