// What rings the frame buffer's wake-up: the stream loop sleeps on it, so a change that rings nothing
// would stall the stream, and a still screen that rings would wake it 15 times a second.
#include "capture/frame_buffer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vistelo {
namespace {

std::vector<std::uint8_t> filled(std::size_t pixels, std::uint8_t value) {
  return std::vector<std::uint8_t>(pixels * 4, value);
}

TEST(FrameBufferWakeup, RingsForChangesAndNotForAStillScreen) {
  struct Case {
    const char* name;
    std::function<void(FrameBuffer&, std::uint64_t)> change;
    bool rings;
  };
  const std::vector<Case> cases = {
      {"the same pixels again", [](FrameBuffer& f, std::uint64_t g) { f.set_frame(g, filled(8, 1), 4, 2); }, false},
      {"the same pixels, copied in",
       [](FrameBuffer& f, std::uint64_t g) {
         const auto bytes = filled(8, 1);
         f.set_frame(g, std::span<const std::uint8_t>(bytes), 4, 2);
       },
       false},
      {"one byte changed",
       [](FrameBuffer& f, std::uint64_t g) {
         auto bytes = filled(8, 1);
         bytes.back() = 2;
         f.set_frame(g, std::move(bytes), 4, 2);
       },
       true},
      {"the same bytes in another shape", [](FrameBuffer& f, std::uint64_t g) { f.set_frame(g, filled(8, 1), 2, 4); },
       true},
      {"a frame of a superseded capture",
       [](FrameBuffer& f, std::uint64_t g) { f.set_frame(g - 1, filled(8, 9), 4, 2); }, false},
      {"a stop", [](FrameBuffer& f, std::uint64_t) { f.stop(); }, true},
      {"the capture's end", [](FrameBuffer& f, std::uint64_t g) { f.finish(g); }, true},
      {"the end of a superseded capture", [](FrameBuffer& f, std::uint64_t g) { f.finish(g - 1); }, false},
      {"a start of another monitor", [](FrameBuffer& f, std::uint64_t) { (void)f.begin(1); }, true},
      {"a start of the same monitor", [](FrameBuffer& f, std::uint64_t) { (void)f.begin(0); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameBuffer frames;
    auto wakeup = std::make_shared<Wakeup>();
    frames.ring_on_change(wakeup);
    (void)frames.begin(5);
    const auto generation = *frames.begin(0);  // a superseded capture before it
    frames.set_frame(generation, filled(8, 1), 4, 2);
    const auto before = wakeup->rings();
    c.change(frames, generation);
    EXPECT_EQ(wakeup->rings() != before, c.rings);
  }
}

// Every capture's first frame rings, even with the pixels the last capture left.
TEST(FrameBufferWakeup, TheFirstFrameOfEachCaptureRings) {
  FrameBuffer frames;
  auto wakeup = std::make_shared<Wakeup>();
  frames.ring_on_change(wakeup);
  for (const std::uint32_t monitor : {0u, 1u, 0u}) {
    const auto generation = *frames.begin(monitor);
    const auto before = wakeup->rings();
    frames.set_frame(generation, filled(8, 1), 4, 2);
    EXPECT_GT(wakeup->rings(), before) << monitor;
  }
  frames.stop();
  const auto generation = *frames.begin(0);
  const auto before = wakeup->rings();
  frames.set_frame(generation, filled(8, 1), 4, 2);
  EXPECT_GT(wakeup->rings(), before) << "after a stop";
}

}  // namespace
}  // namespace vistelo
