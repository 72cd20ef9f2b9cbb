#include "platform/wayland/pipewire_stream.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/debug/types.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace vistelo::wayland {

bool to_bgrx(std::span<const std::uint8_t> source, std::uint32_t stride, std::uint32_t width, std::uint32_t height,
             PixelOrder order, std::vector<std::uint8_t>& out) {
  const std::size_t row = std::size_t{width} * 4;
  if (width == 0 || height == 0 || stride < row) return false;
  if (source.size() < std::size_t{stride} * (height - 1) + row) return false;
  out.resize(row * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* in = source.data() + std::size_t{stride} * y;
    std::uint8_t* to = out.data() + row * y;
    if (order == PixelOrder::kBgrx) {
      std::memcpy(to, in, row);
      for (std::uint32_t x = 0; x < width; ++x) to[x * 4 + 3] = 0xff;
    } else {
      for (std::uint32_t x = 0; x < width; ++x) {
        to[x * 4 + 0] = in[x * 4 + 2];
        to[x * 4 + 1] = in[x * 4 + 1];
        to[x * 4 + 2] = in[x * 4 + 0];
        to[x * 4 + 3] = 0xff;
      }
    }
  }
  return true;
}

namespace {

std::once_flag pw_once;

constexpr int cursor_meta_size(int w, int h) {
  return static_cast<int>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + w * h * 4;
}

std::optional<PixelOrder> order_of(std::uint32_t format) {
  switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA: return PixelOrder::kBgrx;
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA: return PixelOrder::kRgbx;
    default: return std::nullopt;
  }
}

}  // namespace

struct PipeWireStream::Impl {
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  spa_video_info_raw info{};  // the PipeWire thread's alone

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::shared_ptr<const StreamFrame> frame;
  std::optional<StreamCursor> cursor;
  std::string format;
  std::string error;
  std::uint64_t seq = 0;

  static void on_param_changed(void* data, std::uint32_t id, const spa_pod* param) {
    auto* s = static_cast<Impl*>(data);
    if (!param || id != SPA_PARAM_Format) return;
    spa_video_info_raw raw{};
    if (spa_format_video_raw_parse(param, &raw) < 0) return;
    s->info = raw;
    {
      std::lock_guard lock(s->mu);
      s->format = std::string(spa_debug_type_find_short_name(spa_type_video_format, raw.format)) + " " +
                  std::to_string(raw.size.width) + "x" + std::to_string(raw.size.height);
    }
    std::uint8_t buf[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buf, sizeof buf);
    const spa_pod* params[2];
    // Memory the CPU can read; DMA-BUFs would need a GPU to map.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
        SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(cursor_meta_size(384, 384), cursor_meta_size(1, 1), cursor_meta_size(1024, 1024))));
    pw_stream_update_params(s->stream, params, 2);
  }

  void take_cursor(spa_buffer* buf) {
    auto* c = static_cast<spa_meta_cursor*>(spa_buffer_find_meta_data(buf, SPA_META_Cursor, sizeof(spa_meta_cursor)));
    if (!c || !spa_meta_cursor_is_valid(c)) return;
    std::lock_guard lock(mu);
    StreamCursor next = cursor.value_or(StreamCursor{});
    next.x = c->position.x;
    next.y = c->position.y;
    next.hotspot_x = c->hotspot.x;
    next.hotspot_y = c->hotspot.y;
    // A bitmap comes only when the image changed; otherwise the last one stands.
    if (c->bitmap_offset >= sizeof(spa_meta_cursor)) {
      const auto* bm = SPA_PTROFF(c, c->bitmap_offset, const spa_meta_bitmap);
      const auto order = order_of(bm->format);
      if (order && bm->size.width > 0 && bm->size.height > 0 && bm->offset >= sizeof(spa_meta_bitmap)) {
        const auto* px = SPA_PTROFF(bm, bm->offset, const std::uint8_t);
        const std::span<const std::uint8_t> src(px, std::size_t{static_cast<std::uint32_t>(bm->stride)} * bm->size.height);
        if (to_bgrx(src, static_cast<std::uint32_t>(bm->stride), bm->size.width, bm->size.height, *order, next.bgra)) {
          // to_bgrx set every fourth byte opaque; the cursor needs its alpha back.
          for (std::uint32_t y = 0; y < bm->size.height; ++y)
            for (std::uint32_t x = 0; x < bm->size.width; ++x)
              next.bgra[(std::size_t{y} * bm->size.width + x) * 4 + 3] =
                  px[std::size_t{static_cast<std::uint32_t>(bm->stride)} * y + x * 4 + 3];
          next.width = bm->size.width;
          next.height = bm->size.height;
        }
      }
    }
    cursor = std::move(next);
  }

  static void on_process(void* data) {
    auto* s = static_cast<Impl*>(data);
    pw_buffer* b = pw_stream_dequeue_buffer(s->stream);
    if (!b) return;
    spa_buffer* buf = b->buffer;
    s->take_cursor(buf);
    const spa_data& d = buf->datas[0];
    const auto order = order_of(s->info.format);
    // A buffer with an empty chunk carries only metadata (the pointer moved).
    if (order && d.data && d.chunk && d.chunk->size > 0 && d.chunk->offset < d.maxsize) {
      const std::uint32_t w = s->info.size.width, h = s->info.size.height;
      const std::uint32_t stride = d.chunk->stride > 0 ? static_cast<std::uint32_t>(d.chunk->stride) : w * 4;
      const std::span<const std::uint8_t> src(static_cast<const std::uint8_t*>(d.data) + d.chunk->offset,
                                              d.maxsize - d.chunk->offset);
      auto next = std::make_shared<StreamFrame>();
      if (to_bgrx(src, stride, w, h, *order, next->bgrx)) {
        next->width = w;
        next->height = h;
        std::lock_guard lock(s->mu);
        next->seq = ++s->seq;
        s->frame = std::move(next);
        s->cv.notify_all();
      }
    }
    pw_stream_queue_buffer(s->stream, b);
  }

  static void on_state(void* data, pw_stream_state, pw_stream_state state, const char* message) {
    auto* s = static_cast<Impl*>(data);
    if (state != PW_STREAM_STATE_ERROR) return;
    std::lock_guard lock(s->mu);
    s->error = message ? message : "stream error";
    s->cv.notify_all();
  }
};

PipeWireStream::PipeWireStream() : impl_(std::make_unique<Impl>()) {
  std::call_once(pw_once, [] { pw_init(nullptr, nullptr); });
}

PipeWireStream::~PipeWireStream() {
  Impl& s = *impl_;
  if (s.loop) pw_thread_loop_stop(s.loop);
  if (s.stream) pw_stream_destroy(s.stream);
  if (s.core) pw_core_disconnect(s.core);
  if (s.context) pw_context_destroy(s.context);
  if (s.loop) pw_thread_loop_destroy(s.loop);
}

bool PipeWireStream::connect(int fd, std::uint32_t node) {
  Impl& s = *impl_;
  auto fail = [&](const char* why) {
    std::lock_guard lock(s.mu);
    s.error = why;
    return false;
  };
  s.loop = pw_thread_loop_new("vistelo-pw", nullptr);
  if (!s.loop) { close(fd); return fail("no PipeWire loop"); }
  s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0);
  if (!s.context) { close(fd); return fail("no PipeWire context"); }
  if (pw_thread_loop_start(s.loop) != 0) { close(fd); return fail("the PipeWire loop did not start"); }
  pw_thread_loop_lock(s.loop);
  s.core = pw_context_connect_fd(s.context, fd, nullptr, 0);  // owns fd from here, also on failure
  if (!s.core) { pw_thread_loop_unlock(s.loop); return fail("the PipeWire remote refused the connection"); }
  s.stream = pw_stream_new(s.core, "vistelo-screen",
                           pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  static const pw_stream_events events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = Impl::on_state;
    e.param_changed = Impl::on_param_changed;
    e.process = Impl::on_process;
    return e;
  }();
  pw_stream_add_listener(s.stream, &s.listener, &events, &s);
  std::uint8_t buf[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buf, sizeof buf);
  const spa_rectangle min_size{1, 1}, def_size{1920, 1080}, max_size{16384, 16384};
  const spa_fraction min_rate{0, 1}, def_rate{30, 1}, max_rate{240, 1};
  const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&def_size, &min_size, &max_size),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&def_rate, &min_rate, &max_rate)))};
  const int rc = pw_stream_connect(s.stream, PW_DIRECTION_INPUT, node,
                                   static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                                   params, 1);
  pw_thread_loop_unlock(s.loop);
  if (rc != 0) return fail("the PipeWire stream did not connect");
  return true;
}

std::shared_ptr<const StreamFrame> PipeWireStream::latest() const {
  std::lock_guard lock(impl_->mu);
  return impl_->frame;
}

std::shared_ptr<const StreamFrame> PipeWireStream::wait_newer(std::uint64_t after, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait_for(lock, timeout, [&] { return (impl_->frame && impl_->frame->seq > after) || !impl_->error.empty(); });
  return impl_->frame && impl_->frame->seq > after ? impl_->frame : nullptr;
}

std::optional<StreamCursor> PipeWireStream::cursor() const {
  std::lock_guard lock(impl_->mu);
  return impl_->cursor;
}

std::string PipeWireStream::format() const {
  std::lock_guard lock(impl_->mu);
  return impl_->format;
}

std::string PipeWireStream::error() const {
  std::lock_guard lock(impl_->mu);
  return impl_->error;
}

}  // namespace vistelo::wayland
