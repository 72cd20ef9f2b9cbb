// The simulated CoreFoundation, CoreGraphics, LaunchServices and dyld calls. Each function takes the
// world's lock once; the helpers below it assume the lock is held.
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>

#include "platform/macos/cg_declarations.h"
#include "platform/macos/system_declarations.h"
#include "sim/sim_session.h"
#include "sim/sim_world.h"

namespace vistelo::sim {
namespace {

struct Object {
  explicit Object(std::string k) : kind(std::move(k)) {}
  virtual ~Object() = default;
  std::string kind;
  int refs = 1;
  bool permanent = false;
};

struct String : Object {
  explicit String(std::string t) : Object("CFString"), text(std::move(t)) {}
  std::string text;
};
struct Number : Object {
  explicit Number(double v) : Object("CFNumber"), value(v) {}
  double value;
};
struct Array : Object {
  Array() : Object("CFArray") {}
  std::vector<Object*> items;  // one reference each
};
struct Dictionary : Object {
  Dictionary() : Object("CFDictionary") {}
  std::vector<std::pair<Object*, Object*>> entries;  // one reference to each key and value
};
struct Url : Object {
  explicit Url(std::string t) : Object("CFURL"), text(std::move(t)) {}
  std::string text;
};
struct Image : Object {
  Image() : Object("CGImage") {}
  std::uint32_t display = 0;
  std::size_t width = 0, height = 0;
  std::function<std::uint32_t(std::size_t, std::size_t)> argb;  // its own pixels, when not a display's
};
struct ColorSpace : Object {
  ColorSpace() : Object("CGColorSpace") {}
};
struct Context : Object {
  Context() : Object("CGContext") {}
  std::vector<std::uint8_t> own;
  std::uint8_t* data = nullptr;
  std::size_t width = 0, height = 0, bytes_per_row = 0;
  bool alpha = false;  // premultiplied alpha in the fourth byte
};
struct Source : Object {
  explicit Source(std::int32_t s) : Object("CGEventSource"), state(s) {}
  std::int32_t state;
};
struct EventObject : Object {
  EventObject() : Object("CGEvent") {}
  EventRecord record;
};

std::unique_ptr<World> g_world = std::make_unique<World>();
std::set<const Object*> g_alive;

String g_owner_pid_key("kCGWindowOwnerPID");
String g_bounds_key("kCGWindowBounds");
String g_number_key("kCGWindowNumber");
String g_any_application("kCFPreferencesAnyApplication");
String g_prompt_key("AXTrustedCheckOptionPrompt");
struct Boolean : Object {
  explicit Boolean(bool v) : Object("CFBoolean"), value(v) {}
  bool value;
};
Boolean g_true(true);
const bool g_constants_marked = [] {
  g_prompt_key.permanent = true;
  g_true.permanent = true;
  g_owner_pid_key.permanent = true;
  g_bounds_key.permanent = true;
  g_number_key.permanent = true;
  g_any_application.permanent = true;
  return true;
}();

constexpr apple::CFTypeID kStringType = 7, kNumberType = 22, kArrayType = 19, kDictionaryType = 18, kUrlType = 29;

void misuse(const std::string& what) { g_world->misuse.push_back(what); }

template <typename T, typename... Args>
T* make(Args&&... args) {
  auto* object = new T(std::forward<Args>(args)...);
  g_alive.insert(object);
  ++g_world->live[object->kind];
  ++g_world->made[object->kind];
  return object;
}

const Object* find(const void* p) {
  const auto* object = static_cast<const Object*>(p);
  if (object == &g_owner_pid_key || object == &g_bounds_key || object == &g_number_key ||
      object == &g_any_application || object == &g_prompt_key || object == &g_true)
    return object;
  if (g_alive.count(object) == 0) return nullptr;
  return object;
}

// The object behind a reference, when it is alive and of the expected class.
template <typename T>
T* as(const void* p, const char* function) {
  const Object* object = find(p);
  auto* typed = dynamic_cast<T*>(const_cast<Object*>(object));
  if (typed == nullptr) misuse(std::string(function) + ": not a live object of the expected kind");
  return typed;
}

void release(Object* object) {
  if (object->permanent) {
    misuse("release of a constant string");
    return;
  }
  if (--object->refs > 0) return;
  if (auto* array = dynamic_cast<Array*>(object))
    for (auto* item : array->items) release(item);
  if (auto* dictionary = dynamic_cast<Dictionary*>(object)) {
    for (auto& [key, value] : dictionary->entries) {
      if (!key->permanent) release(key);
      if (!value->permanent) release(value);
    }
  }
  g_alive.erase(object);
  --g_world->live[object->kind];
  delete object;
}

void release_checked(const void* p, const char* function) {
  if (p == nullptr) {
    misuse(std::string(function) + "(NULL)");
    return;
  }
  const Object* object = find(p);
  if (object == nullptr) {
    misuse(std::string(function) + ": release of an object that is not alive");
    return;
  }
  release(const_cast<Object*>(object));
}

const Display* display_by_id(std::uint32_t id) {
  for (const auto& d : g_world->displays)
    if (d.id == id) return &d;
  return nullptr;
}

Number* number(double v) { return make<Number>(v); }

Dictionary* window_dictionary(const Window& w) {
  auto* dictionary = make<Dictionary>();
  if (w.owner_pid) dictionary->entries.emplace_back(&g_owner_pid_key, number(*w.owner_pid));
  if (w.has_bounds) {
    auto* bounds = make<Dictionary>();
    const std::pair<const char*, std::optional<double>> parts[] = {
        {"X", w.x}, {"Y", w.y}, {"Width", w.width}, {"Height", w.height}};
    for (const auto& [name, value] : parts)
      if (value) bounds->entries.emplace_back(make<String>(name), number(*value));
    dictionary->entries.emplace_back(&g_bounds_key, bounds);
  }
  if (w.number) dictionary->entries.emplace_back(&g_number_key, number(*w.number));
  return dictionary;
}

bool url_byte(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  return std::strchr("\"<>\\^`{|}", c) == nullptr;
}

std::string file_url(std::string_view path, bool directory) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "file://";
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || std::strchr("/-._~!$&'()*+,;=:@", c) != nullptr) {
      text.push_back(ch);
    } else {
      text.push_back('%');
      text.push_back(kHex[c >> 4]);
      text.push_back(kHex[c & 15]);
    }
  }
  if (directory && !text.ends_with('/')) text.push_back('/');
  return text;
}

bool button_fits(std::uint32_t type, std::uint32_t button) {
  switch (type) {
    case 1: case 2: case 6: return button == 0;
    case 3: case 4: case 7: return button == 1;
    case 25: case 26: case 27: return button >= 2;
    default: return true;  // moves carry no button
  }
}

EventObject* new_event(apple::CGEventSourceRef source, EventRecord::Kind kind, const char* function) {
  std::int32_t state = -99;
  if (source != nullptr) {
    auto* s = as<Source>(source, function);
    if (s == nullptr) return nullptr;
    state = s->state;
  }
  if (g_world->event_fails) return nullptr;
  auto* event = make<EventObject>();
  event->record.kind = kind;
  event->record.source_state = state;
  return event;
}

}  // namespace

World& world() { return *g_world; }

void reset_world() {
  g_alive.clear();  // whatever an earlier test left stays leaked there
  g_world = std::make_unique<World>();
}

int live_objects() {
  std::lock_guard lock(g_world->mutex);
  return static_cast<int>(g_alive.size());
}

}  // namespace vistelo::sim

namespace vistelo::sim {

std::optional<std::string> cf_string_text(const void* string) {
  std::lock_guard lock(g_world->mutex);
  const auto* s = dynamic_cast<const String*>(find(string));
  if (s == nullptr) return std::nullopt;
  return s->text;
}

void* make_argb_image(std::size_t width, std::size_t height, std::function<std::uint32_t(std::size_t, std::size_t)> argb) {
  std::lock_guard lock(g_world->mutex);
  auto* image = make<Image>();
  image->width = width;
  image->height = height;
  image->argb = std::move(argb);
  return image;
}

void* make_display_image(std::uint32_t display, std::size_t width, std::size_t height) {
  std::lock_guard lock(g_world->mutex);
  auto* image = make<Image>();
  image->display = display;
  image->width = width;
  image->height = height;
  return image;
}

void* make_cf_string(const std::string& text) {
  std::lock_guard lock(g_world->mutex);
  return make<String>(text);
}

void* lookup_symbol(const char* name) {
  {
    std::lock_guard lock(g_world->mutex);
    for (const auto& withheld : g_world->withheld_symbols)
      if (withheld == name) return nullptr;
  }
  return dlsym(RTLD_DEFAULT, name);
}

}  // namespace vistelo::sim

namespace vistelo::apple {

// The system's callback tables are opaque to the adapter; here they only need an address.
struct CFDictionaryKeyCallBacksOpaque {
  int unused = 0;
};
struct CFDictionaryValueCallBacksOpaque {
  int unused = 0;
};

using namespace vistelo::sim;  // NOLINT: the simulation's own helpers

extern "C" {

const CFStringRef kCGWindowOwnerPID = reinterpret_cast<CFStringRef>(&g_owner_pid_key);
const CFStringRef kCGWindowBounds = reinterpret_cast<CFStringRef>(&g_bounds_key);
const CFStringRef kCGWindowNumber = reinterpret_cast<CFStringRef>(&g_number_key);
const CFStringRef kCFPreferencesAnyApplication = reinterpret_cast<CFStringRef>(&g_any_application);
const CFStringRef kAXTrustedCheckOptionPrompt = reinterpret_cast<CFStringRef>(&g_prompt_key);
const CFBooleanRef kCFBooleanTrue = reinterpret_cast<CFBooleanRef>(&g_true);
const CFDictionaryKeyCallBacksOpaque kCFTypeDictionaryKeyCallBacks{};
const CFDictionaryValueCallBacksOpaque kCFTypeDictionaryValueCallBacks{};

// --- CoreFoundation: dictionaries made by the adapter (string keys only) ---

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef allocator, const void** keys, const void** values, CFIndex count,
                                   const CFDictionaryKeyCallBacksOpaque* key_callbacks,
                                   const CFDictionaryValueCallBacksOpaque* value_callbacks) {
  std::lock_guard lock(g_world->mutex);
  if (allocator != nullptr || count < 0 || (count > 0 && (keys == nullptr || values == nullptr)) ||
      key_callbacks != &kCFTypeDictionaryKeyCallBacks || value_callbacks != &kCFTypeDictionaryValueCallBacks) {
    misuse("CFDictionaryCreate: arguments");
    return nullptr;
  }
  auto* dictionary = make<Dictionary>();
  for (CFIndex i = 0; i < count; ++i) {
    auto* key = const_cast<Object*>(find(keys[i]));
    auto* value = const_cast<Object*>(find(values[i]));
    if (dynamic_cast<String*>(key) == nullptr || value == nullptr) {
      misuse("CFDictionaryCreate: a key or value that is not alive");
      continue;
    }
    // The CF type callbacks retain both.
    if (!key->permanent) ++key->refs;
    if (!value->permanent) ++value->refs;
    dictionary->entries.emplace_back(key, value);
  }
  return reinterpret_cast<CFDictionaryRef>(dictionary);
}

// --- CoreFoundation ---

void CFRelease(CFTypeRef object) {
  std::lock_guard lock(g_world->mutex);
  release_checked(object, "CFRelease");
}

CFTypeID CFGetTypeID(CFTypeRef object) {
  std::lock_guard lock(g_world->mutex);
  const Object* o = find(object);
  if (o == nullptr) {
    misuse("CFGetTypeID: not a live object");
    return 0;
  }
  if (dynamic_cast<const String*>(o)) return kStringType;
  if (dynamic_cast<const Number*>(o)) return kNumberType;
  if (dynamic_cast<const Array*>(o)) return kArrayType;
  if (dynamic_cast<const Dictionary*>(o)) return kDictionaryType;
  if (dynamic_cast<const Url*>(o)) return kUrlType;
  return 1000;
}

CFTypeID CFNumberGetTypeID(void) { return kNumberType; }
CFTypeID CFDictionaryGetTypeID(void) { return kDictionaryType; }

CFIndex CFArrayGetCount(CFArrayRef array) {
  std::lock_guard lock(g_world->mutex);
  auto* a = as<Array>(array, "CFArrayGetCount");
  return a == nullptr ? 0 : static_cast<CFIndex>(a->items.size());
}

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index) {
  std::lock_guard lock(g_world->mutex);
  auto* a = as<Array>(array, "CFArrayGetValueAtIndex");
  if (a == nullptr) return nullptr;
  if (index < 0 || static_cast<std::size_t>(index) >= a->items.size()) {
    misuse("CFArrayGetValueAtIndex: index out of range");
    return nullptr;
  }
  return a->items[static_cast<std::size_t>(index)];
}

const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key) {
  std::lock_guard lock(g_world->mutex);
  auto* d = as<Dictionary>(dictionary, "CFDictionaryGetValue");
  if (d == nullptr) return nullptr;
  const auto* wanted = dynamic_cast<const String*>(find(key));
  if (wanted == nullptr) {
    misuse("CFDictionaryGetValue: key is not a live string");
    return nullptr;
  }
  // Keys compare by content, as with the system's string callbacks.
  for (const auto& [k, v] : d->entries)
    if (static_cast<String*>(k)->text == wanted->text) return v;
  return nullptr;
}

// Strings by their characters, numbers by value, anything else by identity; objects of two kinds differ.
MacBoolean CFEqual(CFTypeRef first, CFTypeRef second) {
  std::lock_guard lock(g_world->mutex);
  const Object* a = find(first);
  const Object* b = find(second);
  if (a == nullptr || b == nullptr) {
    misuse("CFEqual: not a live object");
    return 0;
  }
  if (a == b) return 1;
  const auto* sa = dynamic_cast<const String*>(a);
  const auto* sb = dynamic_cast<const String*>(b);
  if (sa != nullptr || sb != nullptr) return sa != nullptr && sb != nullptr && sa->text == sb->text ? 1 : 0;
  const auto* na = dynamic_cast<const Number*>(a);
  const auto* nb = dynamic_cast<const Number*>(b);
  if (na != nullptr || nb != nullptr) return na != nullptr && nb != nullptr && na->value == nb->value ? 1 : 0;
  return 0;
}

MacBoolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value) {
  std::lock_guard lock(g_world->mutex);
  auto* n = as<Number>(number, "CFNumberGetValue");
  if (n == nullptr || value == nullptr) return 0;
  if (type != kCFNumberFloat64Type) {
    misuse("CFNumberGetValue: number type " + std::to_string(type));
    return 0;
  }
  std::memcpy(value, &n->value, sizeof(double));
  return 1;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text, CFStringEncoding encoding) {
  std::lock_guard lock(g_world->mutex);
  if (allocator != nullptr) misuse("CFStringCreateWithCString: allocator");
  if (text == nullptr || encoding != kCFStringEncodingUTF8) {
    misuse("CFStringCreateWithCString: text or encoding");
    return nullptr;
  }
  return reinterpret_cast<CFStringRef>(make<String>(text));
}

CFURLRef CFURLCreateWithBytes(CFAllocatorRef allocator, const std::uint8_t* bytes, CFIndex length,
                              CFStringEncoding encoding, CFURLRef base) {
  std::lock_guard lock(g_world->mutex);
  if (allocator != nullptr || base != nullptr || encoding != kCFStringEncodingUTF8 || bytes == nullptr ||
      length <= 0) {
    misuse("CFURLCreateWithBytes: arguments");
    return nullptr;
  }
  const auto n = static_cast<std::size_t>(length);
  if (!std::all_of(bytes, bytes + n, url_byte)) return nullptr;  // as CFURL: not a URL
  return reinterpret_cast<CFURLRef>(make<Url>(std::string(reinterpret_cast<const char*>(bytes), n)));
}

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef allocator, const std::uint8_t* buffer,
                                                 CFIndex length, MacBoolean is_directory) {
  std::lock_guard lock(g_world->mutex);
  if (allocator != nullptr || buffer == nullptr || length <= 0) {
    misuse("CFURLCreateFromFileSystemRepresentation: arguments");
    return nullptr;
  }
  const std::string_view path(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
  return reinterpret_cast<CFURLRef>(make<Url>(file_url(path, is_directory != 0)));
}

// --- LaunchServices ---

OSStatus LSOpenCFURLRef(CFURLRef url, CFURLRef* launched) {
  std::lock_guard lock(g_world->mutex);
  auto* u = as<Url>(url, "LSOpenCFURLRef");
  if (u == nullptr) return -50;
  g_world->opened.push_back(u->text);
  // A caller that asks for the launched application's URL owns it.
  if (launched != nullptr) *launched = reinterpret_cast<CFURLRef>(make<Url>("file:///Applications/Handler.app/"));
  return g_world->open_status;
}

// --- CoreGraphics: displays ---

CGError CGGetActiveDisplayList(std::uint32_t max_displays, CGDirectDisplayID* displays, std::uint32_t* count) {
  std::lock_guard lock(g_world->mutex);
  g_world->list_calls.push_back({max_displays, displays == nullptr});
  if (count == nullptr) {
    misuse("CGGetActiveDisplayList: no count");
    return 1001;
  }
  if (g_world->list_error != 0) return g_world->list_error;
  const auto& all = g_world->displays;
  if (displays == nullptr) {
    *count = static_cast<std::uint32_t>(all.size());
    return 0;
  }
  const auto n = std::min<std::size_t>(max_displays, all.size());
  for (std::size_t i = 0; i < n; ++i) displays[i] = all[i].id;
  *count = static_cast<std::uint32_t>(n);
  return 0;
}

CGDirectDisplayID CGMainDisplayID(void) {
  std::lock_guard lock(g_world->mutex);
  return g_world->main;
}

CGRect CGDisplayBounds(CGDirectDisplayID display) {
  std::lock_guard lock(g_world->mutex);
  const Display* d = display_by_id(display);
  if (d == nullptr) return CGRect{{0, 0}, {0, 0}};
  return CGRect{{d->x, d->y}, {d->width, d->height}};
}

CGDirectDisplayID CGDisplayMirrorsDisplay(CGDirectDisplayID display) {
  std::lock_guard lock(g_world->mutex);
  const Display* d = display_by_id(display);
  return d != nullptr ? d->mirrors : kCGNullDirectDisplay;
}

MachBoolean CGDisplayIsBuiltin(CGDirectDisplayID display) {
  std::lock_guard lock(g_world->mutex);
  const Display* d = display_by_id(display);
  return d != nullptr && d->builtin ? 1 : 0;
}

// --- CoreGraphics: grabbing and drawing ---

CGImageRef CGImageRetain(CGImageRef image) {
  std::lock_guard lock(g_world->mutex);
  if (image == nullptr) return nullptr;
  if (auto* i = as<Image>(image, "CGImageRetain")) ++i->refs;
  return image;
}

CGImageRef CGDisplayCreateImage(CGDirectDisplayID display) {
  std::lock_guard lock(g_world->mutex);
  ++g_world->legacy_grabs;
  const Display* d = display_by_id(display);
  if (d == nullptr || !g_world->images_available) return nullptr;
  auto* image = make<Image>();
  image->display = display;
  image->width = static_cast<std::size_t>(d->width * d->scale);
  image->height = static_cast<std::size_t>(d->height * d->scale);
  return reinterpret_cast<CGImageRef>(image);
}

void CGImageRelease(CGImageRef image) {
  std::lock_guard lock(g_world->mutex);
  if (image == nullptr) return;  // allowed
  if (as<Image>(image, "CGImageRelease") != nullptr) release_checked(image, "CGImageRelease");
}

CGColorSpaceRef CGColorSpaceCreateDeviceRGB(void) {
  std::lock_guard lock(g_world->mutex);
  return reinterpret_cast<CGColorSpaceRef>(make<ColorSpace>());
}

void CGColorSpaceRelease(CGColorSpaceRef space) {
  std::lock_guard lock(g_world->mutex);
  if (space == nullptr) return;
  if (as<ColorSpace>(space, "CGColorSpaceRelease") != nullptr) release_checked(space, "CGColorSpaceRelease");
}

CGContextRef CGBitmapContextCreate(void* data, std::size_t width, std::size_t height, std::size_t bits_per_component,
                                   std::size_t bytes_per_row, CGColorSpaceRef space, CGBitmapInfo bitmap_info) {
  std::lock_guard lock(g_world->mutex);
  const bool device_rgb = find(space) != nullptr && dynamic_cast<const ColorSpace*>(find(space)) != nullptr;
  g_world->bitmaps.push_back({data == nullptr, width, height, bits_per_component, bytes_per_row, bitmap_info,
                              device_rgb});
  // Only the one layout the adapter needs is simulated; anything else is refused like an unsupported one.
  const bool alpha = bitmap_info == kBitmapInfoPremultipliedBGRA;
  if (width == 0 || height == 0 || bits_per_component != 8 || bytes_per_row < width * 4 ||
      (bitmap_info != kBitmapInfoBGRX && !alpha) || !device_rgb)
    return nullptr;
  auto* context = make<Context>();
  context->alpha = alpha;
  context->width = width;
  context->height = height;
  context->bytes_per_row = bytes_per_row;
  if (data == nullptr) {
    context->own.assign(bytes_per_row * height, 0);
    context->data = context->own.data();
  } else {
    context->data = static_cast<std::uint8_t*>(data);
  }
  return reinterpret_cast<CGContextRef>(context);
}

void CGContextDrawImage(CGContextRef context, CGRect rect, CGImageRef image) {
  std::lock_guard lock(g_world->mutex);
  auto* c = as<Context>(context, "CGContextDrawImage");
  auto* i = as<Image>(image, "CGContextDrawImage");
  if (c == nullptr || i == nullptr) return;
  g_world->draws.push_back({rect.origin.x, rect.origin.y, rect.size.width, rect.size.height, i->width, i->height});
  if (rect.size.width <= 0 || rect.size.height <= 0 || i->width == 0 || i->height == 0) return;
  const auto& pixel = g_world->pixel;
  // User space has its origin at the bottom left; memory row 0 is the top row.
  for (std::size_t row = 0; row < c->height; ++row) {
    const double uy = static_cast<double>(c->height - row) - 0.5;
    const double v = (uy - rect.origin.y) / rect.size.height;
    if (v < 0 || v >= 1) continue;
    const auto py = std::min(i->height - 1, static_cast<std::size_t>((1 - v) * static_cast<double>(i->height)));
    std::uint8_t* out = c->data + row * c->bytes_per_row;
    for (std::size_t col = 0; col < c->width; ++col) {
      const double u = (static_cast<double>(col) + 0.5 - rect.origin.x) / rect.size.width;
      if (u < 0 || u >= 1) continue;
      const auto px = std::min(i->width - 1, static_cast<std::size_t>(u * static_cast<double>(i->width)));
      const std::uint32_t rgb = i->argb ? i->argb(px, py) : pixel ? pixel(i->display, px, py) : 0;
      // 32-bit little endian, skipped (or alpha) first: 0xAARRGGBB in a word, blue first in memory.
      out[col * 4 + 0] = static_cast<std::uint8_t>(rgb);
      out[col * 4 + 1] = static_cast<std::uint8_t>(rgb >> 8);
      out[col * 4 + 2] = static_cast<std::uint8_t>(rgb >> 16);
      out[col * 4 + 3] = c->alpha && i->argb ? static_cast<std::uint8_t>(rgb >> 24) : 0xff;
    }
  }
}

void* CGBitmapContextGetData(CGContextRef context) {
  std::lock_guard lock(g_world->mutex);
  auto* c = as<Context>(context, "CGBitmapContextGetData");
  return c == nullptr ? nullptr : c->data;
}

std::size_t CGBitmapContextGetBytesPerRow(CGContextRef context) {
  std::lock_guard lock(g_world->mutex);
  auto* c = as<Context>(context, "CGBitmapContextGetBytesPerRow");
  return c == nullptr ? 0 : c->bytes_per_row;
}

std::size_t CGBitmapContextGetHeight(CGContextRef context) {
  std::lock_guard lock(g_world->mutex);
  auto* c = as<Context>(context, "CGBitmapContextGetHeight");
  return c == nullptr ? 0 : c->height;
}

void CGContextRelease(CGContextRef context) {
  std::lock_guard lock(g_world->mutex);
  if (context == nullptr) return;
  if (as<Context>(context, "CGContextRelease") != nullptr) release_checked(context, "CGContextRelease");
}

// --- CoreGraphics: events ---

CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID state) {
  std::lock_guard lock(g_world->mutex);
  g_world->source_states.push_back(state);
  if (state < -1 || state > 1) {
    misuse("CGEventSourceCreate: state " + std::to_string(state));
    return nullptr;
  }
  if (g_world->source_fails) return nullptr;
  return reinterpret_cast<CGEventSourceRef>(make<Source>(state));
}


CGEventRef CGEventCreateMouseEvent(CGEventSourceRef source, CGEventType type, CGPoint position, CGMouseButton button) {
  std::lock_guard lock(g_world->mutex);
  static constexpr std::uint32_t kMouseTypes[] = {1, 2, 3, 4, 5, 6, 7, 25, 26, 27};
  if (std::find(std::begin(kMouseTypes), std::end(kMouseTypes), type) == std::end(kMouseTypes)) {
    misuse("CGEventCreateMouseEvent: type " + std::to_string(type));
    return nullptr;
  }
  if (!button_fits(type, button))
    misuse("CGEventCreateMouseEvent: button " + std::to_string(button) + " with type " + std::to_string(type));
  auto* event = new_event(source, EventRecord::Kind::Mouse, "CGEventCreateMouseEvent");
  if (event == nullptr) return nullptr;
  event->record.type = type;
  event->record.x = position.x;
  event->record.y = position.y;
  event->record.button = button;
  return reinterpret_cast<CGEventRef>(event);
}

CGEventRef CGEventCreateScrollWheelEvent2(CGEventSourceRef source, CGScrollEventUnit units, std::uint32_t wheel_count,
                                          std::int32_t wheel1, std::int32_t wheel2, std::int32_t wheel3) {
  std::lock_guard lock(g_world->mutex);
  if (units > 1 || wheel_count < 1 || wheel_count > 3) {
    misuse("CGEventCreateScrollWheelEvent2: units or wheel count");
    return nullptr;
  }
  auto* event = new_event(source, EventRecord::Kind::Scroll, "CGEventCreateScrollWheelEvent2");
  if (event == nullptr) return nullptr;
  event->record.type = 22;  // scroll wheel
  event->record.units = units;
  event->record.wheel_count = wheel_count;
  event->record.wheels[0] = wheel1;
  event->record.wheels[1] = wheel_count > 1 ? wheel2 : 0;
  event->record.wheels[2] = wheel_count > 2 ? wheel3 : 0;
  return reinterpret_cast<CGEventRef>(event);
}

CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode virtual_key, bool key_down) {
  std::lock_guard lock(g_world->mutex);
  auto* event = new_event(source, EventRecord::Kind::Keyboard, "CGEventCreateKeyboardEvent");
  if (event == nullptr) return nullptr;
  event->record.type = key_down ? 10 : 11;
  event->record.key = virtual_key;
  event->record.down = key_down;
  event->record.flags = 0x100;  // a fresh keyboard event is not empty of flags
  return reinterpret_cast<CGEventRef>(event);
}

CGEventRef CGEventCreate(CGEventSourceRef source) {
  const auto place = sim::pointer();  // before the world's lock: the two are never held together
  std::lock_guard lock(g_world->mutex);
  auto* event = new_event(source, EventRecord::Kind::Mouse, "CGEventCreate");
  if (event == nullptr) return nullptr;
  event->record.type = 0;  // null event
  event->record.x = place.x;
  event->record.y = place.y;
  return reinterpret_cast<CGEventRef>(event);
}

CGPoint CGEventGetLocation(CGEventRef event) {
  std::lock_guard lock(g_world->mutex);
  auto* e = as<EventObject>(event, "CGEventGetLocation");
  return e == nullptr ? CGPoint{0, 0} : CGPoint{e->record.x, e->record.y};
}

void CGEventSetFlags(CGEventRef event, CGEventFlags flags) {
  std::lock_guard lock(g_world->mutex);
  if (auto* e = as<EventObject>(event, "CGEventSetFlags")) {
    e->record.flags = flags;
    e->record.flags_set = true;
  }
}

void CGEventKeyboardSetUnicodeString(CGEventRef event, UniCharCount length, const UniChar* text) {
  std::lock_guard lock(g_world->mutex);
  auto* e = as<EventObject>(event, "CGEventKeyboardSetUnicodeString");
  if (e == nullptr) return;
  if (length > 0 && text == nullptr) {
    misuse("CGEventKeyboardSetUnicodeString: no text");
    return;
  }
  e->record.text.assign(text, text + length);
  e->record.text_set = true;
}

void CGEventSetIntegerValueField(CGEventRef event, CGEventField field, std::int64_t value) {
  std::lock_guard lock(g_world->mutex);
  auto* e = as<EventObject>(event, "CGEventSetIntegerValueField");
  if (e == nullptr) return;
  if (field == kCGKeyboardEventKeycode && e->record.kind == EventRecord::Kind::Keyboard && value >= 0 &&
      value <= 0xFFFF) {
    e->record.key = static_cast<std::uint16_t>(value);
    return;
  }
  if (field != kCGMouseEventClickState || e->record.kind != EventRecord::Kind::Mouse || value < 0) {
    misuse("CGEventSetIntegerValueField: field " + std::to_string(field) + " value " + std::to_string(value));
    return;
  }
  e->record.click_state = value;
}

void CGEventPost(CGEventTapLocation tap, CGEventRef event) {
  std::lock_guard lock(g_world->mutex);
  if (tap > 2) misuse("CGEventPost: tap " + std::to_string(tap));
  if (auto* e = as<EventObject>(event, "CGEventPost")) {
    EventRecord posted = e->record;
    posted.tap = tap;
    g_world->posted.push_back(posted);
  }
}

// --- CoreGraphics: windows ---

CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption option, CGWindowID relative_to) {
  std::lock_guard lock(g_world->mutex);
  g_world->window_list_calls.push_back({option, relative_to});
  if (!g_world->windows) return nullptr;
  auto* array = make<Array>();
  for (const auto& w : *g_world->windows) {
    if ((option & kCGWindowListOptionOnScreenOnly) != 0 && !w.on_screen) continue;
    if ((option & kCGWindowListExcludeDesktopElements) != 0 && w.desktop_element) continue;
    array->items.push_back(window_dictionary(w));
  }
  return reinterpret_cast<CFArrayRef>(array);
}

// --- CoreGraphics: the login session ---

CFDictionaryRef CGSessionCopyCurrentDictionary(void) {
  std::lock_guard lock(g_world->mutex);
  if (!g_world->session_dictionary) return nullptr;
  auto* dictionary = make<Dictionary>();
  dictionary->entries.emplace_back(make<String>("kCGSSessionOnConsoleKey"), number(1));
  if (g_world->secure_input_pid)
    dictionary->entries.emplace_back(make<String>("kCGSSessionSecureInputPID"), number(*g_world->secure_input_pid));
  return reinterpret_cast<CFDictionaryRef>(dictionary);
}

MacBoolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex size, CFStringEncoding encoding) {
  std::lock_guard lock(g_world->mutex);
  auto* s = as<String>(string, "CFStringGetCString");
  if (s == nullptr || buffer == nullptr || size <= 0 || encoding != kCFStringEncodingUTF8) {
    if (s != nullptr) misuse("CFStringGetCString: arguments");
    return 0;
  }
  if (s->text.size() + 1 > static_cast<std::size_t>(size)) return 0;
  std::memcpy(buffer, s->text.c_str(), s->text.size() + 1);
  return 1;
}

// --- Carbon ---

MacBoolean IsSecureEventInputEnabled(void) {
  std::lock_guard lock(g_world->mutex);
  ++g_world->secure_input_calls;
  return g_world->secure_input ? 1 : 0;
}

// --- preferences ---

CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef application) {
  std::lock_guard lock(g_world->mutex);
  if (application != reinterpret_cast<CFStringRef>(&g_any_application)) {
    misuse("CFPreferencesCopyAppValue: not the global domain");
    return nullptr;
  }
  const auto* name = as<String>(key, "CFPreferencesCopyAppValue");
  if (name == nullptr) return nullptr;
  g_world->preference_reads.push_back(name->text);
  const auto it = g_world->preferences.find(name->text);
  if (it == g_world->preferences.end()) return nullptr;
  return number(it->second);
}

// --- permissions ---

bool CGPreflightScreenCaptureAccess(void) {
  std::lock_guard lock(g_world->mutex);
  ++g_world->preflight_calls;
  return g_world->screen_allowed;
}

bool CGRequestScreenCaptureAccess(void) {
  std::lock_guard lock(g_world->mutex);
  ++g_world->request_calls;
  return g_world->screen_request_answer;
}

MacBoolean AXIsProcessTrustedWithOptions(CFDictionaryRef options) {
  std::lock_guard lock(g_world->mutex);
  ++g_world->trusted_calls;
  bool prompt = false;
  if (options != nullptr) {
    auto* d = as<Dictionary>(options, "AXIsProcessTrustedWithOptions");
    if (d == nullptr) return 0;
    for (const auto& [k, v] : d->entries)
      if (static_cast<String*>(k)->text == g_prompt_key.text) {
        const auto* b = dynamic_cast<const Boolean*>(v);
        if (b == nullptr) misuse("AXIsProcessTrustedWithOptions: the prompt option is not a boolean");
        prompt = b != nullptr && b->value;
      }
  }
  g_world->trust_prompts.push_back(prompt);
  // The system's alert, and the app on the Accessibility list (switched off), for an untrusted app.
  if (prompt && g_world->trusted == 0) g_world->accessibility_listed = true;
  return g_world->trusted;
}

MacBoolean AXIsProcessTrusted(void) {
  std::lock_guard lock(g_world->mutex);
  ++g_world->trusted_calls;
  return g_world->trusted;
}

// --- dyld ---

int _NSGetExecutablePath(char* buffer, std::uint32_t* size) {
  std::lock_guard lock(g_world->mutex);
  if (size == nullptr) {
    misuse("_NSGetExecutablePath: no size");
    return -1;
  }
  if (!g_world->executable_path) {
    *size = 0;
    return -1;
  }
  const std::string& path = *g_world->executable_path;
  if (buffer == nullptr || *size < path.size() + 1) {
    *size = static_cast<std::uint32_t>(path.size() + 1);
    return -1;
  }
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return 0;
}

}  // extern "C"

}  // namespace vistelo::apple
