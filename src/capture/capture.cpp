#include "capture/capture.h"

#include <thread>

// Placeholder until the capture thread lands: a started capture ends at once.
namespace vistelo {

void start(const std::shared_ptr<FrameBuffer>& frames, const std::shared_ptr<platform::Services>& services,
           std::uint32_t monitor) {
  const auto generation = frames->begin(monitor);
  if (!generation) return;
  std::thread(capture_loop, frames, services, monitor, *generation).detach();
}

void capture_loop(std::shared_ptr<FrameBuffer> frames, std::shared_ptr<platform::Services> services,
                  std::uint32_t monitor, std::uint64_t generation) {
  (void)run_capture(*frames, *services, monitor, generation);
  frames->finish(generation);
}

std::optional<std::string> run_capture(FrameBuffer&, platform::Services&, std::uint32_t, std::uint64_t) {
  return std::nullopt;
}

}  // namespace vistelo
