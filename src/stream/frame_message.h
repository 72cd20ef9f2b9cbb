#pragma once
// The frame message: the binary unit of the screen stream. A 10-byte header ("VS", version 1, key
// flag, frame width, frame height, tile count) and per tile a 12-byte record (x, y, w, h, length)
// followed by its JPEG. Little-endian, no padding.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vistelo {

// A rectangle of frame pixels.
struct Rect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A rectangle and the JPEG that shows exactly it.
struct EncodedTile {
  Rect rect;
  std::vector<std::uint8_t> jpeg;
};

inline constexpr std::size_t kMessageHeaderBytes = 10;
inline constexpr std::size_t kTileHeaderBytes = 12;
inline constexpr std::size_t kMaxMessageBytes = 98'304;
inline constexpr std::uint8_t kMessageVersion = 1;

// One message of the batch, in batch order; exactly 10 + sum(12 + length) bytes.
std::vector<std::uint8_t> pack_message(std::uint32_t width, std::uint32_t height, std::uint8_t key,
                                       std::span<const EncodedTile> batch);

// The tiles of one frame cut, in order, into messages of at most 98,304 bytes (a single larger tile
// forms a message of its own).
std::vector<std::vector<std::uint8_t>> pack_messages(std::uint32_t width, std::uint32_t height, std::uint8_t key,
                                                     std::span<const EncodedTile> tiles);

}  // namespace vistelo
