#include "capture/frame_buffer.h"

#include <algorithm>

namespace vistelo {

namespace {

bool same_frame(const FrameState& state, std::span<const std::uint8_t> bytes, std::uint32_t width,
                std::uint32_t height) {
  return state.seq != 0 && state.width == width && state.height == height &&
         std::equal(bytes.begin(), bytes.end(), state.pixels.begin(), state.pixels.end());
}

}  // namespace

void FrameBuffer::ring_on_change(std::shared_ptr<Wakeup> wakeup) { wakeup_ = std::move(wakeup); }

void FrameBuffer::ring() const {
  if (wakeup_) wakeup_->ring();
}

bool FrameBuffer::wait_while_current(const Clock& clock, std::uint64_t generation, Clock::Time until) const {
  std::unique_lock lock(mutex_);
  const auto current = [&] { return state_.running && state_.generation == generation; };
  clock.wait_until(lock, run_changed_, until, [&] { return !current(); });
  return current();
}

void FrameBuffer::note_screen_change(std::uint64_t generation) {
  {
    std::lock_guard lock(mutex_);
    if (screen_changed_ || !state_.running || state_.generation != generation) return;
    screen_changed_ = true;
  }
  run_changed_.notify_all();
}

void FrameBuffer::clear_screen_changes() {
  std::lock_guard lock(mutex_);
  screen_changed_ = false;
}

bool FrameBuffer::wait_for_screen_change(const Clock& clock, std::uint64_t generation, Clock::Time until) const {
  std::unique_lock lock(mutex_);
  const auto current = [&] { return state_.running && state_.generation == generation; };
  clock.wait_until(lock, run_changed_, until, [&] { return screen_changed_ || !current(); });
  return current();
}

std::optional<std::uint64_t> FrameBuffer::begin(std::uint32_t monitor) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    if (state_.running && state_.monitor == monitor) return std::nullopt;
    state_.running = true;
    state_.monitor = monitor;
    state_.generation += 1;
    state_.seq = 0;
    generation = state_.generation;
  }
  run_changed_.notify_all();
  ring();
  return generation;
}

void FrameBuffer::stop() {
  {
    std::lock_guard lock(mutex_);
    state_.running = false;
    state_.generation += 1;
    state_.seq = 0;
    state_.monitor = kNoMonitor;
  }
  run_changed_.notify_all();
  ring();
}

void FrameBuffer::set_frame(std::uint64_t generation, std::span<const std::uint8_t> bytes, std::uint32_t width,
                            std::uint32_t height) {
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    if (generation != state_.generation || !state_.running) return;
    changed = !same_frame(state_, bytes, width, height);
    state_.pixels.resize(bytes.size());
    std::copy(bytes.begin(), bytes.end(), state_.pixels.begin());
    state_.width = width;
    state_.height = height;
    state_.seq += 1;
  }
  if (changed) ring();
}

void FrameBuffer::set_frame(std::uint64_t generation, std::vector<std::uint8_t>&& bytes, std::uint32_t width,
                            std::uint32_t height) {
  std::vector<std::uint8_t> previous;
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    if (generation != state_.generation || !state_.running) return;
    // A compare stops at the first difference; only a still screen reads the whole frame.
    changed = !same_frame(state_, bytes, width, height);
    previous.swap(state_.pixels);
    state_.pixels.swap(bytes);
    state_.width = width;
    state_.height = height;
    state_.seq += 1;
  }
  if (changed) ring();
  // The old frame is freed outside the lock.
}

std::optional<FrameInfo> FrameBuffer::copy_into(std::vector<std::uint8_t>& destination) const {
  std::lock_guard lock(mutex_);
  if (state_.seq == 0 || state_.pixels.empty()) return std::nullopt;
  destination.resize(state_.pixels.size());
  std::copy(state_.pixels.begin(), state_.pixels.end(), destination.begin());
  return FrameInfo{state_.width, state_.height, state_.seq, state_.generation};
}

std::pair<std::uint64_t, std::uint64_t> FrameBuffer::latest_number() const {
  std::lock_guard lock(mutex_);
  return {state_.generation, state_.pixels.empty() ? 0 : state_.seq};
}

bool FrameBuffer::is_current(std::uint64_t generation) const {
  std::lock_guard lock(mutex_);
  return state_.running && state_.generation == generation;
}

bool FrameBuffer::running() const {
  std::lock_guard lock(mutex_);
  return state_.running;
}

std::pair<std::uint32_t, std::uint32_t> FrameBuffer::metrics() const {
  std::lock_guard lock(mutex_);
  return {state_.width, state_.height};
}

void FrameBuffer::finish(std::uint64_t generation) {
  {
    std::lock_guard lock(mutex_);
    if (state_.generation != generation) return;
    state_.running = false;
  }
  run_changed_.notify_all();
  ring();
}

FrameState FrameBuffer::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

}  // namespace vistelo
