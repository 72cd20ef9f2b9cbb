#include "encode_tool.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "stream/tile_streamer.h"

namespace vistelo::tools {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: vistelo-encode --size WxH [--quality 1-100] [--out DIR] FRAME_OR_DIR...\n"
    "  Each frame is WxH pixels of 4 bytes (blue, green, red, unused), rows top to bottom.\n"
    "  Directories are read in name order. With --out, message i of frame n is written to\n"
    "  DIR/frame-NNNN-msg-II.bin.\n";

std::optional<std::uint32_t> parse_number(std::string_view text, std::uint32_t low, std::uint32_t high) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
  return value;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_size(std::string_view text) {
  const auto x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const auto w = parse_number(text.substr(0, x), 1, 65535);
  const auto h = parse_number(text.substr(x + 1), 1, 65535);
  if (!w || !h) return std::nullopt;
  return std::pair{*w, *h};
}

std::optional<std::vector<std::uint8_t>> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

std::string numbered(const char* format, std::size_t frame, std::size_t message) {
  char name[64];
  std::snprintf(name, sizeof name, format, frame, message);
  return name;
}

}  // namespace

int run_encode_tool(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  std::uint8_t quality = 62;
  std::optional<fs::path> out_dir;
  std::vector<fs::path> inputs;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool has_value = i + 1 < args.size();
    if (arg == "--help" || arg == "-h") {
      out << kUsage;
      return 0;
    } else if (arg == "--size" && has_value) {
      size = parse_size(args[++i]);
      if (!size) {
        err << "vistelo-encode: --size wants WxH, each 1 to 65535: " << args[i] << "\n";
        return 2;
      }
    } else if (arg == "--quality" && has_value) {
      const auto q = parse_number(args[++i], 1, 100);
      if (!q) {
        err << "vistelo-encode: --quality wants 1 to 100: " << args[i] << "\n";
        return 2;
      }
      quality = static_cast<std::uint8_t>(*q);
    } else if (arg == "--out" && has_value) {
      out_dir = args[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      err << "vistelo-encode: unknown or incomplete option " << arg << "\n" << kUsage;
      return 2;
    } else {
      inputs.emplace_back(arg);
    }
  }
  if (!size || inputs.empty()) {
    err << kUsage;
    return 2;
  }

  std::vector<fs::path> frames;
  for (const auto& input : inputs) {
    std::error_code ec;
    if (fs::is_directory(input, ec)) {
      std::vector<fs::path> found;
      for (const auto& entry : fs::directory_iterator(input, ec))
        if (entry.is_regular_file()) found.push_back(entry.path());
      std::sort(found.begin(), found.end(),
                [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
      frames.insert(frames.end(), found.begin(), found.end());
    } else {
      frames.push_back(input);
    }
  }
  if (out_dir) {
    std::error_code ec;
    fs::create_directories(*out_dir, ec);
    if (ec) {
      err << "vistelo-encode: cannot create " << out_dir->string() << ": " << ec.message() << "\n";
      return 1;
    }
  }

  const auto [width, height] = *size;
  const std::size_t expected = std::size_t{width} * height * 4;
  TileStreamer streamer;
  int status = 0;
  std::size_t number = 0;
  for (const auto& path : frames) {
    ++number;
    const auto bytes = read_file(path);
    if (!bytes) {
      err << "vistelo-encode: cannot read " << path.string() << "\n";
      status = 1;
      continue;
    }
    if (bytes->size() != expected) {
      err << "vistelo-encode: " << path.string() << " has " << bytes->size() << " bytes, " << width << "x" << height
          << " needs " << expected << "; skipped\n";
      status = 1;
      continue;
    }
    const auto started = std::chrono::steady_clock::now();
    const auto messages = streamer.encode_changes(*bytes, width, height, quality);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;

    std::size_t total = 0;
    std::size_t tiles = 0;
    for (std::size_t m = 0; m < messages.size(); ++m) {
      total += messages[m].size();
      tiles += messages[m][8] | (std::size_t{messages[m][9]} << 8);
      if (out_dir && !write_file(*out_dir / numbered("frame-%04zu-msg-%02zu.bin", number, m + 1), messages[m])) {
        err << "vistelo-encode: cannot write into " << out_dir->string() << "\n";
        return 1;
      }
    }
    const int key = messages.empty() ? 0 : messages.front()[3];
    char line[256];
    std::snprintf(line, sizeof line, "frame %04zu %s: messages %zu, tiles %zu, bytes %zu, key %d, encode %.3f ms\n",
                  number, path.filename().string().c_str(), messages.size(), tiles, total, key, took.count());
    out << line;
  }
  return status;
}

}  // namespace vistelo::tools
