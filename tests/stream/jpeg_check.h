#pragma once
// Reading back what the streamer produced: frame messages (as a viewer parses them) and the JPEGs in
// them (decoded with TurboJPEG, their markers walked).
#include <turbojpeg.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "stream/frame_message.h"

namespace vistelo::testing {

inline std::uint32_t le16(const std::uint8_t* p) { return p[0] | (std::uint32_t{p[1]} << 8); }
inline std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

struct ParsedMessage {
  std::uint8_t key = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<EncodedTile> tiles;
};

// Nothing when the bytes are not exactly one well-formed message.
inline std::optional<ParsedMessage> parse_message(std::span<const std::uint8_t> m) {
  if (m.size() < kMessageHeaderBytes || m[0] != 'V' || m[1] != 'S' || m[2] != 1) return std::nullopt;
  ParsedMessage out;
  out.key = m[3];
  out.width = le16(&m[4]);
  out.height = le16(&m[6]);
  const std::uint32_t count = le16(&m[8]);
  std::size_t at = kMessageHeaderBytes;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (at + kTileHeaderBytes > m.size()) return std::nullopt;
    EncodedTile tile;
    tile.rect = {le16(&m[at]), le16(&m[at + 2]), le16(&m[at + 4]), le16(&m[at + 6])};
    const std::size_t length = le32(&m[at + 8]);
    at += kTileHeaderBytes;
    if (at + length > m.size()) return std::nullopt;
    tile.jpeg.assign(m.begin() + static_cast<std::ptrdiff_t>(at), m.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
    out.tiles.push_back(std::move(tile));
  }
  if (at != m.size()) return std::nullopt;
  return out;
}

struct DecodedJpeg {
  int width = 0;
  int height = 0;
  int subsamp = -1;
  std::vector<std::uint8_t> bgrx;
};

inline std::optional<DecodedJpeg> decode_jpeg(std::span<const std::uint8_t> jpeg) {
  tjhandle handle = tjInitDecompress();
  if (handle == nullptr) return std::nullopt;
  DecodedJpeg out;
  int colorspace = 0;
  auto* data = const_cast<unsigned char*>(jpeg.data());
  const auto size = static_cast<unsigned long>(jpeg.size());
  bool ok = tjDecompressHeader3(handle, data, size, &out.width, &out.height, &out.subsamp, &colorspace) == 0;
  if (ok) {
    out.bgrx.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 4);
    ok = tjDecompress2(handle, data, size, out.bgrx.data(), out.width, out.width * 4, out.height, TJPF_BGRX, 0) == 0;
  }
  tjDestroy(handle);
  if (!ok) return std::nullopt;
  return out;
}

// PSNR over blue, green and red of a decoded tile against its rectangle of the source frame.
inline double psnr(const DecodedJpeg& decoded, std::span<const std::uint8_t> frame, std::size_t stride, Rect rect) {
  double squared = 0;
  std::size_t samples = 0;
  for (std::uint32_t y = 0; y < rect.h; ++y) {
    for (std::uint32_t x = 0; x < rect.w; ++x) {
      const std::uint8_t* src = &frame[(rect.y + y) * stride + (rect.x + x) * 4];
      const std::uint8_t* dec = &decoded.bgrx[(std::size_t{y} * rect.w + x) * 4];
      for (int c = 0; c < 3; ++c) {
        const double d = double(src[c]) - double(dec[c]);
        squared += d * d;
        ++samples;
      }
    }
  }
  const double mse = squared / double(samples);
  if (mse == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The marker segments before the scan: what they say about the coding.
struct JpegLayout {
  bool soi = false;
  bool jfif_first = false;        // APP0 "JFIF\0" right after SOI
  std::vector<std::uint8_t> sof;  // the frame markers seen (0xC0 baseline, 0xC2 progressive, ...)
  bool restart_interval = false;  // a DRI segment
  std::vector<std::vector<std::uint8_t>> huffman_counts;  // per table: class/id, then its 16 code counts
  int luma_dc_quant = -1;
};

inline JpegLayout read_layout(std::span<const std::uint8_t> j) {
  JpegLayout out;
  if (j.size() < 4 || j[0] != 0xFF || j[1] != 0xD8) return out;
  out.soi = true;
  std::size_t at = 2;
  bool first = true;
  while (at + 4 <= j.size() && j[at] == 0xFF) {
    const std::uint8_t marker = j[at + 1];
    const std::size_t length = (std::size_t{j[at + 2]} << 8) | j[at + 3];
    const std::uint8_t* body = &j[at + 4];
    if (at + 2 + length > j.size()) break;
    if (first && marker == 0xE0 && length >= 7 &&
        std::string(reinterpret_cast<const char*>(body), 5) == std::string("JFIF\0", 5))
      out.jfif_first = true;
    first = false;
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
      out.sof.push_back(marker);
    if (marker == 0xDD) out.restart_interval = true;
    if (marker == 0xC4) {
      std::size_t p = 0;
      while (p + 17 <= length - 2) {
        std::vector<std::uint8_t> table(body + p, body + p + 17);
        std::size_t values = 0;
        for (int i = 1; i <= 16; ++i) values += table[i];
        out.huffman_counts.push_back(table);
        p += 17 + values;
      }
    }
    if (marker == 0xDB && (body[0] & 0x0F) == 0 && (body[0] >> 4) == 0) out.luma_dc_quant = body[1];
    if (marker == 0xDA) break;
    at += 2 + length;
  }
  return out;
}

// The DC entry of the luminance table of Annex K scaled as the IJG library scales it.
inline int ijg_luma_dc(int quality) {
  const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  const int v = (16 * scale + 50) / 100;
  return v < 1 ? 1 : (v > 255 ? 255 : v);
}

}  // namespace vistelo::testing
