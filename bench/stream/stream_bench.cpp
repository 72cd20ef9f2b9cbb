// The tile pipeline's cost on rendered screen content, as ratios against what it cannot avoid:
//   key frame      encode_changes of a whole frame vs TurboJPEG alone on the same tiles   (goal <= 1.10),
//                  and vs TurboJPEG doing the same encodes (a band whose JPEG passed 65,536 bytes is
//                  encoded whole, thrown away and encoded again as its bands: work the rule requires)
//   still frame    encode_changes finding nothing vs a memcpy of the frame               (goal <= 2.0)
//   typing change  encode_changes with one 64 x 64 tile dirty vs the still frame          (goal <= 1.5)
// These run on one worker, as TurboJPEG alone does. Then the stream's pool of workers against one on
// the same work: a key frame, a full-screen animation frame (the picture scrolled sideways, every tile
// changed) and a still frame (goals: 4K key frame <= 0.45, 1440 animation <= 0.6; none above 1 on two
// cores).
// Times are medians of repeated runs; absolute figures on shared machines are noisy, ratios less so.
// usage: stream_bench [--json] [--workers N] [FIXTURE_DIR] [ROUNDS]
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "stream/frame_message.h"
#include "stream/tile_hash.h"
#include "stream/tile_streamer.h"

namespace {

using vistelo::Rect;
using vistelo::TileStreamer;

template <class T>
void keep(T const& value) {
  asm volatile("" : : "r,m"(value) : "memory");
}

// Medians of several runs taken in turn, round after round, so that a change in the machine's load
// falls on all of them alike.
std::vector<double> interleaved_ms(int rounds, const std::vector<std::function<void()>>& runs) {
  std::vector<std::vector<double>> times(runs.size());
  for (int i = 0; i < rounds; ++i) {
    for (std::size_t k = 0; k < runs.size(); ++k) {
      const auto start = std::chrono::steady_clock::now();
      runs[k]();
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
      times[k].push_back(took.count());
    }
  }
  std::vector<double> medians;
  for (auto& t : times) {
    std::sort(t.begin(), t.end());
    medians.push_back(t[t.size() / 2]);
  }
  return medians;
}

std::vector<std::uint8_t> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The tile rectangles of a message list, in order.
std::vector<Rect> tiles_of(const std::vector<std::vector<std::uint8_t>>& messages) {
  std::vector<Rect> rects;
  for (const auto& m : messages) {
    const std::uint8_t* p = m.data();
    const auto le16 = [](const std::uint8_t* q) { return static_cast<std::uint32_t>(q[0] | (q[1] << 8)); };
    std::size_t at = vistelo::kMessageHeaderBytes;
    for (std::uint32_t i = 0; i < le16(p + 8); ++i) {
      rects.push_back({le16(p + at), le16(p + at + 2), le16(p + at + 4), le16(p + at + 6)});
      const std::size_t length = p[at + 8] | (p[at + 9] << 8) | (p[at + 10] << 16) | (std::size_t{p[at + 11]} << 24);
      at += vistelo::kTileHeaderBytes + length;
    }
  }
  return rects;
}

// Every ratio of a run, by name, for --json.
std::map<std::string, double> ratios;
bool json = false;
std::size_t pool_workers = 0;

// The picture scrolled sideways by `shift` pixels (wrapping), as the end-to-end animation draws it.
std::vector<std::uint8_t> scrolled(const std::vector<std::uint8_t>& frame, std::uint32_t width, std::uint32_t height,
                                   std::uint32_t shift) {
  std::vector<std::uint8_t> out(frame.size());
  const std::size_t stride = std::size_t{width} * 4;
  shift %= width;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = frame.data() + y * stride;
    std::uint8_t* to = out.data() + y * stride;
    std::memcpy(to, row + std::size_t{shift} * 4, (width - shift) * std::size_t{4});
    std::memcpy(to + (width - shift) * std::size_t{4}, row, std::size_t{shift} * 4);
  }
  return out;
}

// The pool against one worker on the same frames: a key frame, an animation frame, a still frame.
void bench_workers(const std::vector<std::uint8_t>& frame, std::uint32_t width, std::uint32_t height, int rounds) {
  const std::string size = width == 1440 ? "1440" : width == 3840 ? "4k" : std::to_string(width);
  TileStreamer one(1), pool(pool_workers);
  std::vector<std::vector<std::uint8_t>> one_out, pool_out;
  const auto key = [&](TileStreamer& s, std::vector<std::vector<std::uint8_t>>& out) {
    s.force_keyframe();
    out = s.encode_changes(frame, width, height, 62);
    keep(out.data());
  };
  const auto key_one = [&] { key(one, one_out); };
  const auto key_pool = [&] { key(pool, pool_out); };
  key_one();
  key_pool();
  if (one_out != pool_out) {
    std::fprintf(stderr, "stream_bench: %ux%u key frame differs between one worker and %zu\n", width, height,
                 pool.workers());
    std::exit(1);
  }
  const auto key_times = interleaved_ms(rounds, {key_one, key_pool});

  // Two frames of the scroll in turn, so that every run changes every tile.
  const std::vector<std::vector<std::uint8_t>> anim = {scrolled(frame, width, height, 9),
                                                       scrolled(frame, width, height, 18)};
  std::size_t one_turn = 0, pool_turn = 0, anim_bytes = 0;
  const auto anim_run = [&](TileStreamer& s, std::size_t& turn) {
    auto out = s.encode_changes(anim[turn++ % 2], width, height, 62);
    if (out.empty()) std::abort();
    anim_bytes = 0;
    for (const auto& m : out) anim_bytes += m.size();
  };
  (void)one.encode_changes(anim[1], width, height, 62);
  (void)pool.encode_changes(anim[1], width, height, 62);
  const auto anim_times = interleaved_ms(rounds, {[&] { anim_run(one, one_turn); }, [&] { anim_run(pool, pool_turn); }});

  (void)one.encode_changes(frame, width, height, 62);
  (void)pool.encode_changes(frame, width, height, 62);
  const auto still = [&](TileStreamer& s) {
    if (!s.encode_changes(frame, width, height, 62).empty()) std::abort();
  };
  const auto still_times = interleaved_ms(rounds * 8, {[&] { still(one); }, [&] { still(pool); }});

  ratios["key_" + size + "_threads_vs_one"] = key_times[1] / key_times[0];
  ratios["anim_" + size + "_threads_vs_one"] = anim_times[1] / anim_times[0];
  ratios["still_" + size + "_threads_vs_one"] = still_times[1] / still_times[0];
  if (json) return;
  std::printf("  %zu workers vs one (bytes identical):\n", pool.workers());
  std::printf("  key frame      %zu workers %8.3f ms   one %8.3f ms   ratio %5.2f\n", pool.workers(), key_times[1],
              key_times[0], key_times[1] / key_times[0]);
  std::printf("  animation      %zu workers %8.3f ms   one %8.3f ms   ratio %5.2f  (%zu bytes a frame)\n",
              pool.workers(), anim_times[1], anim_times[0], anim_times[1] / anim_times[0], anim_bytes);
  std::printf("  still frame    %zu workers %8.3f ms   one %8.3f ms   ratio %5.2f\n", pool.workers(), still_times[1],
              still_times[0], still_times[1] / still_times[0]);
}

void bench(const std::string& dir, std::uint32_t width, std::uint32_t height, int rounds) {
  const std::string path = dir + "/screen-" + std::to_string(width) + "x" + std::to_string(height) + ".bgrx";
  auto frame = read_all(path);
  const std::size_t stride = std::size_t{width} * 4;
  if (frame.size() != stride * height) {
    std::fprintf(stderr, "%s: missing or of the wrong size (build the stream_fixtures target)\n", path.c_str());
    std::exit(1);
  }

  // Key frame, whole pipeline, on one worker as TurboJPEG alone runs.
  TileStreamer streamer(1);
  std::vector<std::vector<std::uint8_t>> messages;
  const auto key_frame = [&] {
    streamer.force_keyframe();
    messages = streamer.encode_changes(frame, width, height, 62);
    keep(messages.data());
  };
  key_frame();
  const auto rects = tiles_of(messages);
  std::size_t key_bytes = 0;
  for (const auto& m : messages) key_bytes += m.size();

  // TurboJPEG alone, straight from the frame into a preallocated buffer: once on the tiles that the
  // key frame carries, and once doing every encode the pipeline does, including the band JPEGs that
  // passed 65,536 bytes and were thrown away for their re-cut halves.
  tjhandle handle = tjInitCompress();
  std::vector<unsigned char> out(tjBufSize(512, 512, TJSAMP_444) * 2);
  const auto raw_encode = [&](const Rect& r) {
    unsigned char* buffer = out.data();
    unsigned long size = out.size();
    const int w = static_cast<int>(r.w), h = static_cast<int>(r.h);
    if (tjBufSize(w, h, TJSAMP_444) > out.size()) std::abort();
    tjCompress2(handle, frame.data() + r.y * stride + r.x * 4, w, static_cast<int>(stride), h, TJPF_BGRX, &buffer,
                &size, TJSAMP_444, 62, TJFLAG_NOREALLOC);
    keep(size);
    return static_cast<std::size_t>(size);
  };
  const auto raw_tiles = [&] {
    for (const Rect& r : rects) raw_encode(r);
  };
  std::size_t encodes = 0;
  const std::function<void(Rect)> same_work = [&](Rect r) {
    const std::uint64_t pixels = std::uint64_t{r.w} * r.h;
    if (pixels > vistelo::kMaxRectPixels) {
      for (const Rect& band : TileStreamer::split_bands(
               r, static_cast<std::uint32_t>((pixels + vistelo::kMaxRectPixels - 1) / vistelo::kMaxRectPixels)))
        same_work(band);
      return;
    }
    ++encodes;
    const std::size_t size = raw_encode(r);
    if (size <= vistelo::kMaxTileJpegBytes) return;
    const auto bands = TileStreamer::split_bands(
        r, static_cast<std::uint32_t>((size + vistelo::kMaxTileJpegBytes - 1) / vistelo::kMaxTileJpegBytes));
    if (bands.size() < 2) return;
    for (const Rect& band : bands) same_work(band);
  };
  const auto raw_same_work = [&] {
    encodes = 0;
    same_work({0, 0, width, height});
  };
  const auto key_times = interleaved_ms(rounds, {key_frame, raw_tiles, raw_same_work});
  const double key = key_times[0], raw = key_times[1], raw_same = key_times[2];
  tjDestroy(handle);

  // Still frame: every tile hashed, nothing found.
  (void)streamer.encode_changes(frame, width, height, 62);
  TileStreamer still_streamer(1);
  auto still_frame = frame;
  (void)still_streamer.encode_changes(still_frame, width, height, 62);
  const auto still_run = [&] {
    auto none = still_streamer.encode_changes(still_frame, width, height, 62);
    if (!none.empty()) std::abort();
  };
  std::vector<std::uint8_t> copy(frame.size(), 1);
  const auto memcpy_run = [&] {
    std::memcpy(copy.data(), still_frame.data(), still_frame.size());
    keep(copy.data());
  };
  // Typing: a cursor bar in one tile comes and goes, so every frame has exactly that tile dirty.
  const std::uint32_t tx = (width / 2 / 64) * 64, ty = (height / 3 / 64) * 64;
  std::size_t typing_bytes = 0;
  const auto typing_run = [&] {
    for (std::uint32_t y = ty + 20; y < ty + 36; ++y)
      for (std::uint32_t x = tx + 30; x < tx + 32; ++x) frame[y * stride + x * 4 + 1] ^= 0xFF;
    auto one = streamer.encode_changes(frame, width, height, 62);
    if (one.size() != 1) std::abort();
    typing_bytes = one[0].size();
  };
  // The same hashes one tile at a time: one dependent multiply chain, for comparison.
  std::vector<std::uint64_t> hashes(std::size_t{(width + 63) / 64} * ((height + 63) / 64));
  const auto one_at_a_time = [&] {
    std::size_t i = 0;
    for (std::uint32_t y = 0; y < height; y += 64)
      for (std::uint32_t x = 0; x < width; x += 64)
        hashes[i++] =
            vistelo::tile_hash(still_frame, stride, x, y, std::min(64u, width - x), std::min(64u, height - y));
    keep(hashes.data());
  };
  // memcpy taken beside the still frame alone, so that both find the frame in the same cache state.
  const auto hashing = interleaved_ms(rounds * 8, {still_run, memcpy_run});
  const auto small = interleaved_ms(rounds * 8, {still_run, typing_run, one_at_a_time});
  const double still = hashing[0], memcpy_ms = hashing[1], still_beside_typing = small[0], typing = small[1],
               single = small[2];

  const std::string size = width == 1440 ? "1440" : width == 3840 ? "4k" : std::to_string(width);
  ratios["key_" + size + "_vs_raw_tiles"] = key / raw;
  ratios["key_" + size + "_vs_raw_same_encodes"] = key / raw_same;
  ratios["still_" + size + "_vs_memcpy"] = still / memcpy_ms;
  ratios["hash_one_at_a_time_" + size + "_vs_memcpy"] = single / memcpy_ms;
  ratios["typing_" + size + "_vs_still"] = typing / still_beside_typing;
  if (!json) {
    std::printf("%ux%u (key frame: %zu tiles from %zu encodes, %zu messages, %zu bytes)\n", width, height, rects.size(),
                encodes, messages.size(), key_bytes);
    std::printf(
        "  key frame      encode_changes %8.3f ms   raw TurboJPEG %8.3f ms   ratio %5.2f  (goal <= 1.10; raw on the sent "
        "tiles)\n",
        key, raw, key / raw);
    std::printf(
        "  key frame      encode_changes %8.3f ms   raw TurboJPEG %8.3f ms   ratio %5.2f  (raw doing the same encodes, "
        "re-cuts included)\n",
        key, raw_same, key / raw_same);
    std::printf("  still frame    encode_changes %8.3f ms   memcpy        %8.3f ms   ratio %5.2f  (goal <= 2.0)\n", still,
                memcpy_ms, still / memcpy_ms);
    std::printf("  (hashes one tile at a time %.3f ms, %.2f x memcpy)\n", single, single / memcpy_ms);
    std::printf(
        "  typing change  encode_changes %8.3f ms   still frame   %8.3f ms   ratio %5.2f  (goal <= 1.5; %zu bytes)\n",
        typing, still_beside_typing, typing / still_beside_typing, typing_bytes);
  }
  bench_workers(frame, width, height, rounds);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--json") {
      json = true;
    } else if (arg == "--workers" && i + 1 < argc) {
      pool_workers = static_cast<std::size_t>(std::max(0, std::atoi(argv[++i])));
    } else {
      args.push_back(arg);
    }
  }
  const std::string dir = !args.empty() ? args[0] : VISTELO_FIXTURE_DIR;
  const int rounds = args.size() > 1 ? std::max(1, std::atoi(args[1].c_str())) : 15;
  bench(dir, 1440, 900, rounds);
  bench(dir, 3840, 2160, rounds);
  if (json) {
    std::printf("{\"workers\": %zu", TileStreamer(pool_workers).workers());
    for (const auto& [name, value] : ratios) std::printf(", \"%s\": %.3f", name.c_str(), value);
    std::printf("}\n");
  }
  return 0;
}
