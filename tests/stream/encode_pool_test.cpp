// The stream's pool of workers: every job once, and a frame's messages byte for byte what one worker
// writes, over a run of frames that takes each path (key frames, re-cuts by size, scattered changes,
// a frame large enough that its rows are hashed on every worker).
#include "stream/encode_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "screen_content.h"
#include "stream/tile_streamer.h"

namespace vistelo {
namespace {

TEST(EncodePool, RunsEveryJobOnceOnAWorkerOfItsOwn) {
  for (const std::size_t workers : {1u, 2u, 5u}) {
    EncodePool pool(workers);
    EXPECT_EQ(pool.workers(), workers);
    for (const std::size_t count : {0u, 1u, 3u, 100u}) {
      // Many rounds in a row: a worker that wakes late must neither miss a round nor run one twice.
      for (int round = 0; round < 200; ++round) {
        std::vector<std::atomic<int>> runs(count);
        std::vector<std::atomic<int>> busy(workers);
        std::atomic<bool> shared_worker{false};
        pool.run(count, [&](std::size_t index, std::size_t worker) {
          ASSERT_LT(worker, workers);
          if (busy[worker].fetch_add(1) != 0) shared_worker = true;
          runs[index].fetch_add(1);
          busy[worker].fetch_sub(1);
        });
        for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << workers << " workers, job " << i;
        ASSERT_FALSE(shared_worker.load()) << "two jobs ran on one worker at once";
      }
    }
  }
}

TEST(EncodePool, UsableCoresIsAtLeastOne) { EXPECT_GE(usable_cores(), 1u); }

struct Step {
  std::string name;
  std::uint32_t width;
  std::uint32_t height;
  std::vector<std::uint8_t> frame;
  bool force_key = false;
};

std::vector<Step> frames() {
  std::vector<Step> steps;
  auto small = testing::screen_like(1440, 900, 1);
  steps.push_back({"key frame", 1440, 900, small});
  auto noisy = small;
  std::mt19937 random(7);
  for (std::uint32_t y = 100; y < 612; ++y)
    for (std::uint32_t x = 200; x < 712; ++x)
      for (int c = 0; c < 3; ++c) noisy[(std::size_t{y} * 1440 + x) * 4 + c] = static_cast<std::uint8_t>(random());
  steps.push_back({"noise re-cut by size", 1440, 900, noisy});
  auto scattered = noisy;
  for (std::uint32_t i = 0; i < 40; ++i) testing::paint(scattered, 1440, (i * 197) % 1400, (i * 89) % 860, 30, 30, 0x00FF00FF + i);
  steps.push_back({"scattered tiles", 1440, 900, scattered});
  steps.push_back({"nothing changed", 1440, 900, scattered});
  steps.push_back({"requested key frame", 1440, 900, scattered, true});
  auto large = testing::screen_like(3840, 2160, 2);
  steps.push_back({"new size, rows hashed on every worker", 3840, 2160, large});
  testing::paint(large, 3840, 3000, 2000, 64, 64, 0x000000FF);
  testing::paint(large, 3840, 10, 10, 700, 300, 0x00123456);
  steps.push_back({"large delta", 3840, 2160, large});
  return steps;
}

TEST(TileStreamer, EveryWorkerCountWritesTheSameBytes) {
  const auto steps = frames();
  TileStreamer one(1);
  std::vector<std::vector<std::vector<std::uint8_t>>> expected;
  for (const auto& step : steps) {
    if (step.force_key) one.force_keyframe();
    expected.push_back(one.encode_changes(step.frame, step.width, step.height, 62));
  }
  ASSERT_TRUE(expected[3].empty());
  ASSERT_GT(expected[1].size(), 1u);
  for (const std::size_t workers : {2u, 3u, 8u}) {
    TileStreamer pool(workers);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (steps[i].force_key) pool.force_keyframe();
      EXPECT_EQ(pool.encode_changes(steps[i].frame, steps[i].width, steps[i].height, 62), expected[i])
          << workers << " workers: " << steps[i].name;
    }
    EXPECT_EQ(pool.hashes(), one.hashes()) << workers << " workers";
  }
}

}  // namespace
}  // namespace vistelo
