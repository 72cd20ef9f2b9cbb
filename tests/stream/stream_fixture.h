#pragma once
// A command surface with a frame buffer fed by the test (no capture thread) and recording channels
// that the page would have created, looked up by name. The loops run on virtual time.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "jpeg_check.h"
#include "recording_channel.h"
#include "screen_content.h"
#include "support/test_app.h"
#include "support/virtual_clock.h"

namespace vistelo::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = 5000ms) {
  const auto until = Clock::now() + timeout;
  while (!pred()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class StreamTest : public ::testing::Test {
 protected:
  StreamTest() {
    app.context.channels = [this](const Json& value) -> std::shared_ptr<FrameChannel> {
      if (!value.is_string()) return nullptr;
      const auto it = channels.find(value.get<std::string>());
      return it == channels.end() ? nullptr : it->second;
    };
  }
  ~StreamTest() override {
    // Retire every loop so that none outlives the test's expectations.
    app.control().generation.fetch_add(1);
    app.control().ring();
    for (auto& [name, channel] : channels) EXPECT_TRUE(ended(name)) << name;
  }

  // The fixture holds the only reference of the test, so a loop's reference is visible in use_count.
  RecordingChannel& channel(const std::string& name) {
    auto& slot = channels[name];
    if (!slot) slot = std::make_shared<RecordingChannel>(clock);
    return *slot;
  }
  RecordingChannel& attach(const std::string& name) {
    auto& ch = channel(name);
    const auto answer = app.call("attach_frame_channel", R"({"channel":")" + name + R"("})");
    EXPECT_TRUE(answer.ok) << answer.payload;
    return ch;
  }
  // A loop has ended once it dropped its reference to the channel; virtual time passes meanwhile.
  bool ended(const std::string& name) {
    const auto& ch = channels.at(name);
    return clock->run_until([&] { return ch.use_count() == 1; });
  }
  // At least n messages sent, virtual time passing meanwhile.
  bool sent_at_least(const RecordingChannel& ch, std::size_t n) {
    return clock->run_until([&] { return ch.count() >= n; });
  }

  void begin_capture() { capture = *app.frames().begin(0); }
  void store() { app.frames().set_frame(capture, frame, width, height); }
  void ack(bool congested = false) {
    const auto answer = app.call("frame_ack", congested ? R"({"congested":true})" : R"({"congested":false})");
    EXPECT_TRUE(answer.ok) << answer.payload;
  }

  // The messages sent from index `from` on, parsed.
  std::vector<ParsedMessage> parsed(const RecordingChannel& ch, std::size_t from = 0) {
    std::vector<ParsedMessage> out;
    const auto sent = ch.sent();
    for (std::size_t i = from; i < sent.size(); ++i) {
      auto m = parse_message(sent[i].bytes);
      EXPECT_TRUE(m);
      if (m) out.push_back(std::move(*m));
    }
    return out;
  }

  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  TestApp app{clock};
  std::map<std::string, std::shared_ptr<RecordingChannel>> channels;
  std::uint64_t capture = 0;
  std::uint32_t width = 320;
  std::uint32_t height = 192;
  std::vector<std::uint8_t> frame = screen_like(320, 192);
};

}  // namespace vistelo::testing
