#include "stream/frame_message.h"

namespace vistelo {
namespace {

// Appends little-endian fields to a buffer reserved at its final size.
class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}
  void u8(std::uint32_t v) { out_.push_back(static_cast<std::uint8_t>(v & 0xff)); }
  void u16(std::uint32_t v) {
    u8(v);
    u8(v >> 8);
  }
  void u32(std::size_t v) {
    for (int i = 0; i < 4; ++i) u8(static_cast<std::uint32_t>(v >> (8 * i)));
  }
  void bytes(const std::vector<std::uint8_t>& v) { out_.insert(out_.end(), v.begin(), v.end()); }

 private:
  std::vector<std::uint8_t>& out_;
};

}  // namespace

std::vector<std::uint8_t> pack_message(std::uint32_t width, std::uint32_t height, std::uint8_t key,
                                       std::span<const EncodedTile> batch) {
  std::size_t size = kMessageHeaderBytes;
  for (const auto& tile : batch) size += kTileHeaderBytes + tile.jpeg.size();
  std::vector<std::uint8_t> message;
  message.reserve(size);
  Writer w(message);
  w.u8('V');
  w.u8('S');
  w.u8(kMessageVersion);
  w.u8(key);
  w.u16(width);
  w.u16(height);
  w.u16(static_cast<std::uint32_t>(batch.size()));
  for (const auto& tile : batch) {
    w.u16(tile.rect.x);
    w.u16(tile.rect.y);
    w.u16(tile.rect.w);
    w.u16(tile.rect.h);
    w.u32(tile.jpeg.size());
    w.bytes(tile.jpeg);
  }
  return message;
}

std::vector<std::vector<std::uint8_t>> pack_messages(std::uint32_t width, std::uint32_t height, std::uint8_t key,
                                                     std::span<const EncodedTile> tiles) {
  std::vector<std::vector<std::uint8_t>> messages;
  std::size_t first = 0;
  std::size_t size = kMessageHeaderBytes;
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const std::size_t record = kTileHeaderBytes + tiles[i].jpeg.size();
    if (i > first && size + record > kMaxMessageBytes) {
      messages.push_back(pack_message(width, height, key, tiles.subspan(first, i - first)));
      first = i;
      size = kMessageHeaderBytes;
    }
    size += record;
  }
  if (first < tiles.size()) messages.push_back(pack_message(width, height, key, tiles.subspan(first)));
  return messages;
}

}  // namespace vistelo
