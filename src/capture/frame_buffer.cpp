#include "capture/frame_buffer.h"

#include <algorithm>

namespace vistelo {

std::optional<std::uint64_t> FrameBuffer::begin(std::uint32_t monitor) {
  std::lock_guard lock(mutex_);
  if (state_.running && state_.monitor == monitor) return std::nullopt;
  state_.running = true;
  state_.monitor = monitor;
  state_.generation += 1;
  state_.seq = 0;
  return state_.generation;
}

void FrameBuffer::stop() {
  std::lock_guard lock(mutex_);
  state_.running = false;
  state_.generation += 1;
  state_.seq = 0;
  state_.monitor = kNoMonitor;
}

void FrameBuffer::set_frame(std::uint64_t generation, std::span<const std::uint8_t> bytes, std::uint32_t width,
                            std::uint32_t height) {
  std::lock_guard lock(mutex_);
  if (generation != state_.generation || !state_.running) return;
  state_.pixels.resize(bytes.size());
  std::copy(bytes.begin(), bytes.end(), state_.pixels.begin());
  state_.width = width;
  state_.height = height;
  state_.seq += 1;
}

void FrameBuffer::set_frame(std::uint64_t generation, std::vector<std::uint8_t>&& bytes, std::uint32_t width,
                            std::uint32_t height) {
  std::vector<std::uint8_t> previous;
  {
    std::lock_guard lock(mutex_);
    if (generation != state_.generation || !state_.running) return;
    previous.swap(state_.pixels);
    state_.pixels.swap(bytes);
    state_.width = width;
    state_.height = height;
    state_.seq += 1;
  }
  // The old frame is freed outside the lock.
}

std::optional<FrameInfo> FrameBuffer::copy_into(std::vector<std::uint8_t>& destination) const {
  std::lock_guard lock(mutex_);
  if (state_.seq == 0 || state_.pixels.empty()) return std::nullopt;
  destination.resize(state_.pixels.size());
  std::copy(state_.pixels.begin(), state_.pixels.end(), destination.begin());
  return FrameInfo{state_.width, state_.height, state_.seq};
}

std::uint64_t FrameBuffer::latest_seq() const {
  std::lock_guard lock(mutex_);
  return state_.pixels.empty() ? 0 : state_.seq;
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
  std::lock_guard lock(mutex_);
  if (state_.generation == generation) state_.running = false;
}

FrameState FrameBuffer::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

}  // namespace vistelo
