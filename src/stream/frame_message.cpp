#include "stream/frame_message.h"

#include <cstring>

namespace vistelo {
namespace {

inline std::uint8_t* put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v & 0xff);
  p[1] = static_cast<std::uint8_t>((v >> 8) & 0xff);
  return p + 2;
}

inline std::uint8_t* put32(std::uint8_t* p, std::size_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xff);
  return p + 4;
}

}  // namespace

std::vector<std::uint8_t> pack_message(std::uint32_t width, std::uint32_t height, std::uint8_t key,
                                       std::span<const EncodedTile> batch) {
  std::size_t size = kMessageHeaderBytes;
  for (const auto& tile : batch) size += kTileHeaderBytes + tile.jpeg.size();
  std::vector<std::uint8_t> message(size);
  std::uint8_t* p = message.data();
  *p++ = 'V';
  *p++ = 'S';
  *p++ = kMessageVersion;
  *p++ = key;
  p = put16(p, width);
  p = put16(p, height);
  p = put16(p, static_cast<std::uint32_t>(batch.size()));
  for (const auto& tile : batch) {
    p = put16(p, tile.rect.x);
    p = put16(p, tile.rect.y);
    p = put16(p, tile.rect.w);
    p = put16(p, tile.rect.h);
    p = put32(p, tile.jpeg.size());
    if (!tile.jpeg.empty()) std::memcpy(p, tile.jpeg.data(), tile.jpeg.size());
    p += tile.jpeg.size();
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
