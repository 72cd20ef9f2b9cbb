#include "capture/capture.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <limits>
#include <string>
#include <thread>
#include <utility>

#include "capture/monitors.h"
#include "capture/pointer_overlay.h"
#include "lib/freed_memory.h"

namespace vistelo {
namespace {

constexpr auto kCaptureInterval = std::chrono::milliseconds(66);
constexpr auto kRetryInterval = std::chrono::milliseconds(200);
constexpr std::uint32_t kRenewLookupEvery = 20;
constexpr auto kGrantRecheck = std::chrono::seconds(3);
constexpr const char* kGrabFailedLine = "capture: 화면을 못 잡았습니다(화면 기록 권한을 확인하세요).\n";

// One call per line: stdio locks the stream for the call, so lines of different threads never mix.
void write_line(const std::string& line) { std::fputs(line.c_str(), stderr); }

// width * 4 * height, or nothing when it does not fit in memory sizes.
std::optional<std::size_t> frame_bytes(std::uint32_t width, std::uint32_t height) {
  const std::size_t row = std::size_t{width} * 4;
  if (height != 0 && row > std::numeric_limits<std::size_t>::max() / height) return std::nullopt;
  return row * height;
}

// Without the screen recording grant, newer macOS versions grab the wallpaper alone instead of failing,
// so the grant itself is asked: at the start, every few seconds while granted, at every attempt while
// not. Where that permission model does not apply, grabs just fail.
class ScreenGrant {
 public:
  explicit ScreenGrant(platform::Services& services)
      : services_(services), applies_(services.permission_model_applies()) {}

  bool allowed(Clock::Time now) {
    if (!applies_) return true;
    if (!checked_ || !allowed_ || now - checked_at_ >= kGrantRecheck) {
      allowed_ = services_.preflight_screen_capture() == 1;
      checked_at_ = now;
      checked_ = true;
    }
    return allowed_;
  }

 private:
  platform::Services& services_;
  const bool applies_;
  bool checked_ = false;
  bool allowed_ = false;
  Clock::Time checked_at_{};
};

}  // namespace

void start_capture_thread(const std::shared_ptr<FrameBuffer>& frames,
                          const std::shared_ptr<platform::Services>& services, std::uint32_t monitor,
                          std::shared_ptr<const Clock> clock) {
  const auto generation = frames->begin(monitor);
  if (!generation) return;
  try {
    std::thread(capture_loop, frames, services, monitor, *generation, std::move(clock)).detach();
  } catch (const std::exception& e) {
    // No thread means no capture: report it like a capture that could not run, and stop wanting it.
    write_line(std::string("capture error: ") + e.what() + "\n");
    frames->finish(*generation);
  }
}

void capture_loop(std::shared_ptr<FrameBuffer> frames, std::shared_ptr<platform::Services> services,
                  std::uint32_t monitor, std::uint64_t generation, std::shared_ptr<const Clock> clock) {
  std::optional<std::string> error;
  try {
    error = run_capture(*frames, *services, monitor, generation, *clock);
  } catch (const std::exception& e) {
    // An escaped exception would end the whole process; a capture that cannot go on just ends.
    error = e.what();
  }
  if (error) write_line("capture error: " + *error + "\n");
  frames->finish(generation);
  release_freed_memory();
}

std::optional<std::string> run_capture(FrameBuffer& frames, platform::Services& services, std::uint32_t monitor,
                                       std::uint64_t generation, const Clock& clock) {
  auto lookup = display_for(services, monitor);
  if (!lookup) return lookup.error();
  platform::DisplayId display = *lookup;
  // Where the shared display was last seen; a renewed lookup must find a display there.
  MonitorRect place = services.display_bounds(display);
  std::uint32_t fails = 0;
  ScreenGrant grant(services);

  while (frames.is_current(generation)) {
    const auto attempt_start = clock.now();
    auto image = grant.allowed(attempt_start) ? services.create_image(display) : nullptr;
    if (!image) {
      if (fails != std::numeric_limits<std::uint32_t>::max()) ++fails;
      if (fails == 1) {
        // The permission line would send the customer to a setting that cannot help.
        const auto unavailable = services.grab_unavailable();
        write_line(unavailable ? *unavailable + "\n" : std::string(kGrabFailedLine));
      } else if (fails % kRenewLookupEvery == 0) {
        // The display may have been replaced under the same position in the list. When the position
        // now names another display elsewhere (the shared one was unplugged and the list moved up),
        // keep waiting for the old one: the customer never agreed to share that other monitor.
        if (auto renewed = display_for(services, monitor)) {
          if (*renewed == display || services.display_bounds(*renewed) == place) display = *renewed;
        }
      }
      frames.wait_while_current(clock, generation, clock.now() + kRetryInterval);
      continue;
    }
    fails = 0;

    const auto bounds = services.display_bounds(display);
    if (bounds.width > 0 && bounds.height > 0) place = bounds;
    const std::uint32_t width = bounds.width;
    const std::uint32_t height = bounds.height;
    if (width != 0 && height != 0) {
      const auto expected = frame_bytes(width, height);
      auto bytes = expected ? services.draw_bgrx(*image, width, height) : std::nullopt;
      if (bytes && bytes->size() == *expected) {
        // Grabs leave the pointer out; without it "where my mouse is" means nothing to the supporter.
        if (const auto pointer = services.pointer_image()) draw_pointer(*bytes, width, height, bounds, *pointer);
        frames.set_frame(generation, std::move(*bytes), width, height);
      }
    }
    image.reset();

    frames.wait_while_current(clock, generation, attempt_start + kCaptureInterval);
  }
  return std::nullopt;
}

}  // namespace vistelo
