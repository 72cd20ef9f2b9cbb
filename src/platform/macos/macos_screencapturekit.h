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
  ~ScreenCaptureKit();
  ScreenCaptureKit(const ScreenCaptureKit&) = delete;
  ScreenCaptureKit& operator=(const ScreenCaptureKit&) = delete;

  // Whether SCShareableContent and SCScreenshotManager are there (the framework loaded once).
  bool available();

  // An image of `display` at width x height pixels, without the pointer and without the window
  // numbered `exclude` of this process (0: none), retained for the caller; null on failure, with
  // `error` saying why. The content filter is kept for the next grab of the same display and window,
  // and made anew after any failure.
  apple::CGImageRef grab(apple::CGDirectDisplayID display, std::size_t width, std::size_t height,
                         std::int64_t exclude, std::string& error);

 private:
  // The filter of the display and window asked for, from the shareable content; null on failure.
  apple::ObjcId make_filter(apple::CGDirectDisplayID display, std::int64_t exclude, std::string& error);

  const char* framework_path_;
  std::once_flag load_once_;
  bool available_ = false;
  std::mutex mutex_;  // one grab at a time: a capture thread that is ending may overlap the next
  apple::ObjcId filter_ = nullptr;  // retained
  apple::CGDirectDisplayID filter_display_ = 0;
  std::int64_t filter_exclude_ = 0;
};

}  // namespace vistelo::platform::macos
