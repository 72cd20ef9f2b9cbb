#include "platform/macos/macos_services.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>

#include "lib/saturating_cast.h"
#include "platform/macos/cf_support.h"
#include "platform/macos/cg_declarations.h"
#include "platform/macos/system_declarations.h"

namespace vistelo::platform {
namespace {

namespace cg = vistelo::apple;
using macos::CFHolder;
using macos::dictionary_value;
using macos::make_string;
using macos::number_value;

using MacImage = macos::OwnedHandle<DisplayImage, cg::CGImageRef, &cg::CGImageRelease>;

}  // namespace

std::shared_ptr<Services> make_macos_services() { return std::make_shared<MacServices>(); }

void* MacServices::default_lookup(const char* name) { return dlsym(RTLD_DEFAULT, name); }

MacServices::Capture MacServices::default_capture() {
#if defined(VISTELO_MACOS_LEGACY_CAPTURE)
  return Capture::kLegacyOnly;
#else
  return Capture::kScreenCaptureKit;
#endif
}

MacServices::MacServices(SymbolLookup lookup, Capture capture, const char* screencapturekit_path)
    : lookup_(lookup != nullptr ? lookup : default_lookup), capture_(capture), screencapturekit_(screencapturekit_path) {}

void* MacServices::display_create_image() {
  std::call_once(create_image_once_, [this] {
    create_image_ = lookup_(cg::kCGDisplayCreateImageName);
    create_image_missing_ = create_image_ == nullptr;
  });
  return create_image_;
}

std::optional<std::string> MacServices::grab_unavailable() {
  if (!create_image_missing_.load()) return std::nullopt;
  return std::string("capture: CoreGraphics has no ") + cg::kCGDisplayCreateImageName + "; every grab fails";
}

// --- displays ---

// active_display_list: macos_displays.cpp

DisplayId MacServices::main_display() { return cg::CGMainDisplayID(); }

MonitorRect MacServices::display_bounds(DisplayId display) {
  const cg::CGRect r = cg::CGDisplayBounds(display);
  return {saturating_cast<std::int32_t>(r.origin.x), saturating_cast<std::int32_t>(r.origin.y),
          saturating_cast<std::uint32_t>(r.size.width), saturating_cast<std::uint32_t>(r.size.height)};
}

bool MacServices::display_is_builtin(DisplayId display) { return cg::CGDisplayIsBuiltin(display) != 0; }

// --- capture ---

// Failures in a row after which ScreenCaptureKit rests, and for how long, so that a framework that
// keeps failing costs one wait per half minute rather than one per frame.
constexpr std::uint32_t kScreenCaptureKitTries = 3;
constexpr auto kScreenCaptureKitRest = std::chrono::seconds(30);

std::unique_ptr<DisplayImage> MacServices::screencapturekit_image(DisplayId display) {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(screencapturekit_mutex_);
    if (now < screencapturekit_paused_until_) return nullptr;
  }
  if (!screencapturekit_.available()) return nullptr;
  // At the display's size in points: the frame's size, so the drawing after it scales nothing.
  const MonitorRect bounds = display_bounds(display);
  if (bounds.width == 0 || bounds.height == 0) return nullptr;
  std::string why;
  cg::CGImageRef image = screencapturekit_.grab(display, static_cast<std::size_t>(bounds.width),
                                                static_cast<std::size_t>(bounds.height), overlay_window_.load(), why);
  std::lock_guard lock(screencapturekit_mutex_);
  if (image != nullptr) {
    screencapturekit_failures_ = 0;
    return std::make_unique<MacImage>(image);
  }
  if (++screencapturekit_failures_ == 1)
    std::fprintf(stderr, "capture: ScreenCaptureKit: %s; grabbing with CGDisplayCreateImage\n", why.c_str());
  if (screencapturekit_failures_ % kScreenCaptureKitTries == 0) screencapturekit_paused_until_ = now + kScreenCaptureKitRest;
  return nullptr;
}

std::unique_ptr<DisplayImage> MacServices::create_image(DisplayId display) {
  if (capture_ == Capture::kScreenCaptureKit) {
    if (auto image = screencapturekit_image(display)) return image;
  }
  void* symbol = display_create_image();
  // Without the function the grab fails like one without permission: the capture retries and says so.
  if (symbol == nullptr) return nullptr;
  const auto create = reinterpret_cast<cg::CGDisplayCreateImageFn>(symbol);
  cg::CGImageRef image = create(display);
  if (image == nullptr) return nullptr;
  return std::make_unique<MacImage>(image);
}

std::optional<std::vector<std::uint8_t>> MacServices::draw_bgrx(const DisplayImage& image, std::uint32_t width,
                                                               std::uint32_t height) {
  cg::CGColorSpaceRef space = cg::CGColorSpaceCreateDeviceRGB();
  if (space == nullptr) return std::nullopt;
  const std::size_t bytes_per_row = std::size_t{width} * 4;
  cg::CGContextRef context =
      cg::CGBitmapContextCreate(nullptr, width, height, 8, bytes_per_row, space, cg::kBitmapInfoBGRX);
  cg::CGColorSpaceRelease(space);
  if (context == nullptr) return std::nullopt;

  // Drawing into the point-sized rectangle is what scales a Retina grab down.
  const cg::CGRect rect{{0, 0}, {static_cast<double>(width), static_cast<double>(height)}};
  cg::CGContextDrawImage(context, rect, static_cast<const MacImage&>(image).get());

  std::optional<std::vector<std::uint8_t>> bytes;
  if (const auto* data = static_cast<const std::uint8_t*>(cg::CGBitmapContextGetData(context))) {
    const std::size_t n = cg::CGBitmapContextGetBytesPerRow(context) * cg::CGBitmapContextGetHeight(context);
    bytes.emplace(data, data + n);
  }
  cg::CGContextRelease(context);
  return bytes;
}

// --- windows ---

std::optional<std::vector<WindowInfo>> MacServices::on_screen_windows() {
  const CFHolder<cg::CFArrayRef> list(cg::CGWindowListCopyWindowInfo(
      cg::kCGWindowListOptionOnScreenOnly | cg::kCGWindowListExcludeDesktopElements, cg::kCGNullWindowID));
  if (!list) return std::nullopt;
  const CFHolder<cg::CFStringRef> key_x(make_string("X"));
  const CFHolder<cg::CFStringRef> key_y(make_string("Y"));
  const CFHolder<cg::CFStringRef> key_width(make_string("Width"));
  const CFHolder<cg::CFStringRef> key_height(make_string("Height"));
  if (!key_x || !key_y || !key_width || !key_height) return std::nullopt;
  const std::int64_t overlay = overlay_window_.load();

  const double own_pid = static_cast<double>(getpid());
  const cg::CFIndex count = cg::CFArrayGetCount(list.get());
  std::vector<WindowInfo> windows;
  windows.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
  for (cg::CFIndex i = 0; i < count; ++i) {
    WindowInfo info;
    // Get-rule values: borrowed from the list, not released.
    if (cg::CFDictionaryRef window = dictionary_value(cg::CFArrayGetValueAtIndex(list.get(), i))) {
      info.owner_pid = number_value(cg::CFDictionaryGetValue(window, cg::kCGWindowOwnerPID));
      // The click-through overlay covers the shared monitor: a press over it lands on the window
      // below, so it must not count as our own window.
      if (overlay > 0 && info.owner_pid == own_pid &&
          number_value(cg::CFDictionaryGetValue(window, cg::kCGWindowNumber)) == static_cast<double>(overlay))
        continue;
      if (cg::CFDictionaryRef bounds = dictionary_value(cg::CFDictionaryGetValue(window, cg::kCGWindowBounds))) {
        info.x = number_value(cg::CFDictionaryGetValue(bounds, key_x.get()));
        info.y = number_value(cg::CFDictionaryGetValue(bounds, key_y.get()));
        info.width = number_value(cg::CFDictionaryGetValue(bounds, key_width.get()));
        info.height = number_value(cg::CFDictionaryGetValue(bounds, key_height.get()));
      }
    }
    windows.push_back(info);
  }
  return windows;
}

void MacServices::set_own_overlay_window(std::int64_t window) { overlay_window_.store(window); }

// --- system ---

std::int64_t MacServices::process_id() { return static_cast<std::int64_t>(getpid()); }

bool MacServices::permission_model_applies() { return true; }

std::int32_t MacServices::preflight_screen_capture() { return cg::CGPreflightScreenCaptureAccess() ? 1 : 0; }

std::int32_t MacServices::request_screen_capture() { return cg::CGRequestScreenCaptureAccess() ? 1 : 0; }

std::int32_t MacServices::is_process_trusted() { return cg::AXIsProcessTrusted() != 0 ? 1 : 0; }

std::int32_t MacServices::request_process_trust() {
  const void* keys[] = {cg::kAXTrustedCheckOptionPrompt};
  const void* values[] = {cg::kCFBooleanTrue};
  const CFHolder<cg::CFDictionaryRef> options(cg::CFDictionaryCreate(
      nullptr, keys, values, 1, &cg::kCFTypeDictionaryKeyCallBacks, &cg::kCFTypeDictionaryValueCallBacks));
  // Without the dictionary the plain check is all there is.
  if (!options) return is_process_trusted();
  return cg::AXIsProcessTrustedWithOptions(options.get()) != 0 ? 1 : 0;
}

std::optional<std::string> MacServices::executable_path() {
  std::vector<char> buffer(1024);
  auto size = static_cast<std::uint32_t>(buffer.size());
  if (cg::_NSGetExecutablePath(buffer.data(), &size) != 0) {
    // Too small: `size` now holds what is needed.
    buffer.assign(std::size_t{size} + 1, '\0');
    size = static_cast<std::uint32_t>(buffer.size());
    if (cg::_NSGetExecutablePath(buffer.data(), &size) != 0) return std::nullopt;
  }
  buffer.back() = '\0';
  const std::string raw(buffer.data());
  if (raw.empty()) return std::nullopt;
  // The dyld path may go through symbolic links; the install checks want the real location.
  if (char* resolved = realpath(raw.c_str(), nullptr)) {
    std::string path(resolved);
    free(resolved);
    return path;
  }
  return raw;
}

std::optional<std::string> MacServices::open_with_default_handler(const std::string& target) {
  if (target.empty()) return std::string("열 대상이 없습니다.");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(target.data());
  const auto length = static_cast<cg::CFIndex>(target.size());
  // An absolute path becomes a file URL; anything else is taken as a URL as it stands.
  cg::CFURLRef url = nullptr;
  if (target.front() == '/') {
    struct stat info {};
    const bool directory = stat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    url = cg::CFURLCreateFromFileSystemRepresentation(nullptr, bytes, length, directory ? 1 : 0);
  } else {
    url = cg::CFURLCreateWithBytes(nullptr, bytes, length, cg::kCFStringEncodingUTF8, nullptr);
  }
  if (url == nullptr) return std::string("주소를 해석할 수 없습니다: ") + target;
  const cg::OSStatus status = cg::LSOpenCFURLRef(url, nullptr);
  cg::CFRelease(url);
  if (status != 0) return "LaunchServices 오류 " + std::to_string(status);
  return std::nullopt;
}

}  // namespace vistelo::platform
