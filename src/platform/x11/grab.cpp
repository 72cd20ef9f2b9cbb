#include "platform/x11/grab.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <new>

#include "platform/x11/connection.h"

namespace vistelo::platform::x11 {

// A shared-memory image attached to one connection. A thread keeps one spare between grabs of the same
// size, so the steady state costs no segment set-up and no fresh pages.
struct ShmSegment : ConnectionState {
  std::uint64_t connection = 0;
  Display* display = nullptr;
  XShmSegmentInfo info{};
  XImage* image = nullptr;
  bool attached = false;

  ~ShmSegment() override {
    XlibScope scope;
    // Only the owning thread may talk on its connection, and only while it is the same live one.
    if (attached && connection == live_connection_id()) XShmDetach(display, &info);
    if (image != nullptr) {
      image->data = nullptr;
      image->f.destroy_image(image);
    }
    if (info.shmaddr != nullptr) shmdt(info.shmaddr);
  }
};

namespace {

const char kSpareSegment = 0;
const char kShmSupport = 0;

struct ShmSupport : ConnectionState {
  bool usable = false;
};

bool shm_usable(Display* display) {
  auto* support = static_cast<ShmSupport*>(connection_state(&kShmSupport));
  if (support == nullptr) {
    auto fresh = std::make_unique<ShmSupport>();
    fresh->usable = XShmQueryExtension(display) != 0;
    support = fresh.get();
    set_connection_state(&kShmSupport, std::move(fresh));
  }
  return support->usable;
}

void mark_shm_unusable() {
  if (auto* support = static_cast<ShmSupport*>(connection_state(&kShmSupport))) support->usable = false;
}

std::unique_ptr<ShmSegment> create_segment(Display* display, unsigned width, unsigned height) {
  auto segment = std::make_unique<ShmSegment>();
  segment->connection = live_connection_id();
  segment->display = display;
  const int screen = XDefaultScreen(display);
  segment->image = XShmCreateImage(display, XDefaultVisual(display, screen),
                                   static_cast<unsigned>(XDefaultDepth(display, screen)), ZPixmap, nullptr,
                                   &segment->info, width, height);
  if (segment->image == nullptr) return nullptr;
  const std::size_t size = static_cast<std::size_t>(segment->image->bytes_per_line) * height;
  // Private to this user: the pixels of the screen are nobody else's business.
  segment->info.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (segment->info.shmid < 0) return nullptr;
  void* address = shmat(segment->info.shmid, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(segment->info.shmid, IPC_RMID, nullptr);
    return nullptr;
  }
  segment->info.shmaddr = static_cast<char*>(address);
  segment->info.readOnly = False;
  segment->image->data = segment->info.shmaddr;
  bool attached = false;
  {
    ErrorTrap trap(display);
    XShmAttach(display, &segment->info);
    attached = trap.ok();
  }
  // Both sides have mapped it now (or the server refused); removed, it goes away with the last detach
  // and no other process can find it.
  shmctl(segment->info.shmid, IPC_RMID, nullptr);
  if (!attached) {
    // A server that cannot reach our memory (another host, another IPC namespace) never will.
    if (!connection_lost(display)) mark_shm_unusable();
    return nullptr;
  }
  segment->attached = true;
  return segment;
}

// The thread's spare segment when it has the size, else a new one.
std::unique_ptr<ShmSegment> segment_for(Display* display, unsigned width, unsigned height) {
  std::unique_ptr<ConnectionState> spare = take_connection_state(&kSpareSegment);
  if (spare != nullptr) {
    std::unique_ptr<ShmSegment> segment(static_cast<ShmSegment*>(spare.release()));
    if (segment->image->width == static_cast<int>(width) && segment->image->height == static_cast<int>(height))
      return segment;
  }
  return create_segment(display, width, height);
}

struct Channel {
  unsigned long mask = 0;
  int shift = 0;
  int bits = 0;

  explicit Channel(unsigned long m)
      : mask(m), shift(m != 0 ? std::countr_zero(m) : 0), bits(std::popcount(m)) {}

  std::uint32_t value(unsigned long pixel) const {
    const unsigned long raw = (pixel & mask) >> shift;
    if (bits >= 8) return static_cast<std::uint32_t>(raw >> (bits - 8));
    const unsigned long max = (1ul << bits) - 1;
    return static_cast<std::uint32_t>((raw * 255 + max / 2) / max);
  }
};

// Nearest source index for the centre of destination index i.
std::int64_t nearest(std::uint64_t i, std::uint64_t source_size, std::uint64_t destination_size) {
  return static_cast<std::int64_t>(((2 * i + 1) * source_size) / (2 * destination_size));
}

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (lower(text[i]) != prefix[i]) return false;
  return true;
}

}  // namespace

std::optional<std::vector<Monitor>> read_monitors(Display* display) {
  XlibScope scope;
  const Window root = XDefaultRootWindow(display);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  const bool monitors_known = XRRQueryExtension(display, &event_base, &error_base) != 0 &&
                              XRRQueryVersion(display, &major, &minor) != 0 &&
                              (major > 1 || (major == 1 && minor >= 5));
  if (!monitors_known) {
    // A server without RandR monitors still has its screen: one monitor, the whole root window.
    Window r = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (XGetGeometry(display, root, &r, &x, &y, &width, &height, &border, &depth) == 0) return std::nullopt;
    Monitor whole;
    whole.id = static_cast<DisplayId>(root);
    whole.width = static_cast<int>(width);
    whole.height = static_cast<int>(height);
    whole.primary = true;
    return std::vector<Monitor>{whole};
  }
  int count = 0;
  XRRMonitorInfo* list = XRRGetMonitors(display, root, True, &count);
  if (list == nullptr) {
    if (count < 0 || connection_lost(display)) return std::nullopt;
    return std::vector<Monitor>{};
  }
  std::vector<Monitor> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& m = list[i];
    Monitor monitor;
    monitor.id = static_cast<DisplayId>(m.name);
    monitor.x = m.x;
    monitor.y = m.y;
    monitor.width = m.width;
    monitor.height = m.height;
    monitor.primary = m.primary != 0;
    monitor.outputs.assign(m.outputs, m.outputs + std::max(m.noutput, 0));
    out.push_back(std::move(monitor));
  }
  XRRFreeMonitors(list);
  return out;
}

bool is_panel_output_name(std::string_view name) {
  return starts_with_ci(name, "edp") || starts_with_ci(name, "lvds") || starts_with_ci(name, "dsi");
}

bool shows_on_panel(Display* display, const std::vector<unsigned long>& outputs) {
  XlibScope scope;
  if (outputs.empty()) return false;
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, XDefaultRootWindow(display));
  if (resources == nullptr) return false;
  bool panel = false;
  for (const unsigned long output : outputs) {
    XRROutputInfo* info = XRRGetOutputInfo(display, resources, output);
    if (info == nullptr) continue;
    panel = panel || is_panel_output_name(std::string_view(info->name, static_cast<std::size_t>(info->nameLen)));
    XRRFreeOutputInfo(info);
  }
  XRRFreeScreenResources(resources);
  return panel;
}

Grab::~Grab() {
  XlibScope scope;
  if (segment_ != nullptr) {
    // Give the segment back as the thread's spare when it still belongs to this thread's connection.
    if (segment_->connection == live_connection_id() && connection_state(&kSpareSegment) == nullptr) {
      set_connection_state(&kSpareSegment, std::move(segment_));
    }
    segment_.reset();
  } else if (image_ != nullptr) {
    image_->f.destroy_image(image_);
  }
}

std::unique_ptr<Grab> grab_monitor(Display* display, const Monitor& monitor, bool allow_shared_memory) {
  XlibScope scope;
  const Window root = XDefaultRootWindow(display);
  Window r = 0;
  int root_x = 0, root_y = 0;
  unsigned root_width = 0, root_height = 0, border = 0, depth = 0;
  if (XGetGeometry(display, root, &r, &root_x, &root_y, &root_width, &root_height, &border, &depth) == 0)
    return nullptr;
  // Only the part of the monitor that lies on the root window can be read.
  const long x0 = std::max<long>(monitor.x, 0);
  const long y0 = std::max<long>(monitor.y, 0);
  const long x1 = std::min<long>(long{monitor.x} + monitor.width, root_width);
  const long y1 = std::min<long>(long{monitor.y} + monitor.height, root_height);
  if (x1 <= x0 || y1 <= y0) return nullptr;
  const auto width = static_cast<unsigned>(x1 - x0);
  const auto height = static_cast<unsigned>(y1 - y0);

  std::unique_ptr<Grab> grab(new Grab);
  grab->monitor_width_ = monitor.width;
  grab->monitor_height_ = monitor.height;
  grab->offset_x_ = static_cast<int>(x0 - monitor.x);
  grab->offset_y_ = static_cast<int>(y0 - monitor.y);

  if (allow_shared_memory && shm_usable(display)) {
    if (auto segment = segment_for(display, width, height)) {
      if (XShmGetImage(display, root, segment->image, static_cast<int>(x0), static_cast<int>(y0), AllPlanes)) {
        grab->image_ = segment->image;
        grab->segment_ = std::move(segment);
        return grab;
      }
      if (connection_lost(display)) return nullptr;
    } else if (connection_lost(display)) {
      return nullptr;
    }
  }
  grab->image_ = XGetImage(display, root, static_cast<int>(x0), static_cast<int>(y0), width, height, AllPlanes,
                           ZPixmap);
  if (grab->image_ == nullptr) return nullptr;
  return grab;
}

std::optional<std::vector<std::uint8_t>> to_bgrx(const Grab& grab, std::uint32_t width, std::uint32_t height) {
  const XImage& image = grab.image();
  const Channel red(image.red_mask), green(image.green_mask), blue(image.blue_mask);
  if (red.mask == 0 || green.mask == 0 || blue.mask == 0) return std::nullopt;  // not a true-colour visual
  const std::size_t row = std::size_t{width} * 4;
  if (height != 0 && row > SIZE_MAX / height) return std::nullopt;
  const std::size_t total = row * height;
  const auto* data = reinterpret_cast<const std::uint8_t*>(image.data);
  const auto stride = static_cast<std::size_t>(image.bytes_per_line);
  // The usual layout already is BGRX in memory.
  const bool bgrx = std::endian::native == std::endian::little && image.bits_per_pixel == 32 &&
                    image.byte_order == LSBFirst && red.mask == 0xff0000 && green.mask == 0xff00 &&
                    blue.mask == 0xff;
  const bool whole = grab.offset_x() == 0 && grab.offset_y() == 0 && image.width == grab.monitor_width() &&
                     image.height == grab.monitor_height();
  try {
    std::vector<std::uint8_t> out;
    if (bgrx && whole && width == static_cast<std::uint32_t>(image.width) &&
        height == static_cast<std::uint32_t>(image.height)) {
      // Appending copies without zero-filling first.
      out.reserve(total);
      if (stride == row) {
        out.insert(out.end(), data, data + total);
      } else {
        for (std::uint32_t y = 0; y < height; ++y) out.insert(out.end(), data + y * stride, data + y * stride + row);
      }
      return out;
    }

    out.assign(total, 0);
    if (width == 0 || height == 0) return out;
    std::vector<std::int64_t> columns(width);
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::int64_t source = nearest(x, static_cast<std::uint64_t>(grab.monitor_width()), width) - grab.offset_x();
      columns[x] = source >= 0 && source < image.width ? source : -1;
    }
    auto* img = const_cast<XImage*>(&image);  // XGetPixel takes a mutable image but only reads
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::int64_t source_y =
          nearest(y, static_cast<std::uint64_t>(grab.monitor_height()), height) - grab.offset_y();
      if (source_y < 0 || source_y >= image.height) continue;  // off the root window: black
      std::uint8_t* target = out.data() + y * row;
      const std::uint8_t* source_row = data + static_cast<std::size_t>(source_y) * stride;
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::int64_t source_x = columns[x];
        if (source_x < 0) continue;
        std::uint32_t v = 0;
        if (bgrx) {
          std::memcpy(&v, source_row + source_x * 4, 4);
        } else {
          const unsigned long pixel =
              img->f.get_pixel(img, static_cast<int>(source_x), static_cast<int>(source_y));
          v = blue.value(pixel) | green.value(pixel) << 8 | red.value(pixel) << 16;
        }
        std::memcpy(target + std::size_t{x} * 4, &v, 4);
      }
    }
    return out;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace vistelo::platform::x11
