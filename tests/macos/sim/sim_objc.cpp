// A tiny Objective-C runtime: a few classes, interned selectors and a message send that does what
// NSView, NSWindow, NSPanel, NSProcessInfo, NSAutoreleasePool, NSCursor and NSImage do for the
// selectors the adapter sends. objc_msgSend is declared without a signature and called through casts,
// so here it is a call of a C++ function taking the argument registers, as the real one jumps to the
// method.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/macos/cg_declarations.h"
#include "platform/macos/system_declarations.h"
#include "sim/sim_session.h"
#include "sim/sim_world.h"

namespace vistelo::sim {

struct ObjcObject {
  std::string class_name;
  ObjcObject* window = nullptr;  // views only
  std::optional<unsigned long> sharing_type;
  long number = 0;  // windows only: what windowNumber answers
  WindowState state;  // windows and panels
  std::size_t activity = 0;  // activity tokens: the index in the session record
  std::vector<std::size_t> autoreleased;  // pools: the activities they release when drained
  std::vector<void*> autoreleased_cf;     // pools: the CoreFoundation objects they release when drained
  bool drained = false;
  // ScreenCaptureKit's objects and arrays: references, contents, and what a filter or configuration holds.
  int refs = 1;
  bool counted = false;  // retains and releases must balance by the end
  std::vector<ObjcObject*> items;  // arrays; content: displays, then windows (by class)
  ObjcObject* app = nullptr;       // windows: the owning application (number: its process id)
  ScreenCaptureKitWorld::Shot shot;  // filters and configurations
};

namespace {

struct ClassObject {
  std::string name;
};

struct Runtime {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<std::string>> selectors;
  std::map<std::string, std::unique_ptr<ClassObject>> classes;
  std::vector<std::unique_ptr<ObjcObject>> objects;
  std::vector<std::string> sent;
  ObjcObject* process_info = nullptr;
};

// The pools in place on each thread, innermost last.
thread_local std::vector<ObjcObject*> t_pools;

// What a method that answers two doubles put in the floating-point registers (see objc_msgSend).
struct FloatAnswer {
  double first = 0;
  double second = 0;
};
thread_local FloatAnswer t_float_answer;

bool is_window_class(const std::string& name) { return name == "NSWindow" || name == "NSPanel"; }

bool known(Runtime& r, const void* object) {
  for (const auto& o : r.objects)
    if (o.get() == object) return true;
  return false;
}

ObjcObject* new_object(Runtime& r, const char* class_name) {
  r.objects.push_back(std::make_unique<ObjcObject>());
  r.objects.back()->class_name = class_name;
  return r.objects.back().get();
}

bool is_screencapturekit_class(const std::string& name) {
  return name == "SCShareableContent" || name == "SCScreenshotManager" || name == "SCContentFilter" ||
         name == "SCStreamConfiguration";
}

// Answers still owed by the framework's threads.
std::mutex g_owed_mutex;
std::condition_variable g_owed_changed;
int g_owed = 0;

// What the framework does with a completion handler: copies the literal (Block_copy of a block without
// copy helpers is a copy of its bytes) and calls it later on a thread of its own.
std::shared_ptr<std::vector<unsigned char>> copy_block(Runtime& r, std::uintptr_t block) {
  const auto* literal = reinterpret_cast<const unsigned char*>(block);
  if (literal == nullptr) {
    r.sent.push_back("!no completion handler");
    return nullptr;
  }
  const void* isa = nullptr;
  int flags = 0;
  const apple::BlockDescriptor* descriptor = nullptr;
  std::memcpy(&isa, literal, sizeof isa);
  std::memcpy(&flags, literal + sizeof(void*), sizeof flags);
  std::memcpy(&descriptor, literal + sizeof(void*) + 2 * sizeof(int) + sizeof(void*), sizeof descriptor);
  if (isa != static_cast<const void*>(apple::_NSConcreteStackBlock) || descriptor == nullptr ||
      descriptor->size < 4 * sizeof(void*) || (flags & (1 << 25)) != 0)
    r.sent.push_back("!not a stack block without copy helpers");
  if ((flags & apple::kBlockHasSignature) != 0 && (descriptor == nullptr || descriptor->signature == nullptr))
    r.sent.push_back("!signature flag without a signature");
  return std::make_shared<std::vector<unsigned char>>(literal, literal + (descriptor != nullptr ? descriptor->size : 0));
}

void answer_later(std::function<void()> answer) {
  int delay = 0;
  {
    std::lock_guard lock(world().mutex);
    delay = world().sck.answer_delay_ms;
  }
  {
    std::lock_guard lock(g_owed_mutex);
    ++g_owed;
  }
  std::thread([answer = std::move(answer), delay] {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    answer();
    std::lock_guard lock(g_owed_mutex);
    --g_owed;
    g_owed_changed.notify_all();
  }).detach();
}

template <typename... Args>
void invoke_block(std::vector<unsigned char>& literal, Args... args) {
  void (*invoke)(void*, Args...) = nullptr;
  std::memcpy(&invoke, literal.data() + sizeof(void*) + 2 * sizeof(int), sizeof invoke);
  invoke(literal.data(), args...);
}

// The shareable content, as the framework hands it to the handler: displays and windows, owned by it.
ObjcObject* make_content(Runtime& r) {
  ObjcObject* content = new_object(r, "SCShareableContent");
  ObjcObject* displays = new_object(r, "NSArray");
  ObjcObject* windows = new_object(r, "NSArray");
  std::lock_guard lock(world().mutex);
  for (const auto& d : world().displays) {
    if (!world().sck.display_listed && d.id == world().main) continue;
    ObjcObject* display = new_object(r, "SCDisplay");
    display->number = d.id;
    display->counted = true;
    displays->items.push_back(display);
  }
  if (world().windows)
    for (const auto& w : *world().windows) {
      if (!w.number) continue;
      ObjcObject* window = new_object(r, "SCWindow");
      window->number = static_cast<long>(*w.number);
      window->counted = true;
      window->app = new_object(r, "SCRunningApplication");
      window->app->number = static_cast<long>(w.owner_pid.value_or(0));
      windows->items.push_back(window);
    }
  content->items = {displays, windows};
  return content;
}

// Class methods; the lock is held.
std::uintptr_t class_message(Runtime& r, const ClassObject& cls, const std::string& name, std::uintptr_t argument,
                             std::uintptr_t second, std::uintptr_t third) {
  if (cls.name == "NSArray" && (name == "array" || name == "arrayWithObject:")) {
    if (t_pools.empty()) r.sent.push_back("!autoreleased with no pool in place");
    ObjcObject* array = new_object(r, "NSArray");
    if (name == "arrayWithObject:") array->items.push_back(reinterpret_cast<ObjcObject*>(argument));
    return reinterpret_cast<std::uintptr_t>(array);
  }
  if ((cls.name == "SCContentFilter" || cls.name == "SCStreamConfiguration") && name == "alloc") {
    ObjcObject* object = new_object(r, cls.name.c_str());
    object->counted = true;
    return reinterpret_cast<std::uintptr_t>(object);
  }
  if (cls.name == "SCShareableContent" && name == "getShareableContentWithCompletionHandler:") {
    auto literal = copy_block(r, argument);
    if (!literal) return 0;
    std::optional<long> error;
    {
      std::lock_guard lock(world().mutex);
      ++world().sck.content_requests;
      error = world().sck.content_error;
    }
    ObjcObject* content = error ? nullptr : make_content(r);
    ObjcObject* failure = nullptr;
    if (error) {
      failure = new_object(r, "NSError");
      failure->number = *error;
    }
    answer_later([literal, content, failure] {
      invoke_block(*literal, static_cast<void*>(content), static_cast<void*>(failure));
    });
    return 0;
  }
  if (cls.name == "SCScreenshotManager" && name == "captureImageWithFilter:configuration:completionHandler:") {
    auto literal = copy_block(r, third);
    auto* filter = reinterpret_cast<ObjcObject*>(argument);
    auto* configuration = reinterpret_cast<ObjcObject*>(second);
    if (!literal || !known(r, filter) || !known(r, configuration) || filter->class_name != "SCContentFilter" ||
        configuration->class_name != "SCStreamConfiguration") {
      r.sent.push_back("!screenshot without filter, configuration or handler");
      return 0;
    }
    ScreenCaptureKitWorld::Shot shot = configuration->shot;
    shot.display = filter->shot.display;
    shot.excluded = filter->shot.excluded;
    std::optional<long> error;
    {
      std::lock_guard lock(world().mutex);
      world().sck.shots.push_back(shot);
      error = world().sck.capture_error;
    }
    ObjcObject* failure = nullptr;
    if (error) {
      failure = new_object(r, "NSError");
      failure->number = *error;
    }
    answer_later([literal, shot, failure] {
      // The image is the framework's: released after the handler, whatever the handler kept.
      void* image = failure != nullptr ? nullptr : make_display_image(shot.display, shot.width, shot.height);
      invoke_block(*literal, image, static_cast<void*>(failure));
      if (image != nullptr) apple::CFRelease(image);
    });
    return 0;
  }
  if (cls.name == "NSRunningApplication" && name == "runningApplicationWithProcessIdentifier:") {
    const auto pid = static_cast<long>(static_cast<int>(argument));  // pid_t
    bool running = false;
    {
      std::lock_guard world_lock(world().mutex);
      running = world().applications.count(pid) != 0;
    }
    if (!running) return 0;
    if (t_pools.empty()) r.sent.push_back("!autoreleased with no pool in place");
    r.objects.push_back(std::make_unique<ObjcObject>());
    r.objects.back()->class_name = "NSRunningApplication";
    r.objects.back()->number = pid;
    return reinterpret_cast<std::uintptr_t>(r.objects.back().get());
  }
  if (cls.name == "NSProcessInfo" && name == "processInfo") {
    if (r.process_info == nullptr) {
      r.objects.push_back(std::make_unique<ObjcObject>());
      r.objects.back()->class_name = "NSProcessInfo";
      r.process_info = r.objects.back().get();
    }
    return reinterpret_cast<std::uintptr_t>(r.process_info);
  }
  if (cls.name == "NSCursor" && name == "currentSystemCursor") {
    if (!pointer().cursor) return 0;
    r.objects.push_back(std::make_unique<ObjcObject>());
    r.objects.back()->class_name = "NSCursor";
    return reinterpret_cast<std::uintptr_t>(r.objects.back().get());
  }
  if (cls.name == "NSAutoreleasePool" && name == "alloc") {
    r.objects.push_back(std::make_unique<ObjcObject>());
    r.objects.back()->class_name = "NSAutoreleasePool";
    return reinterpret_cast<std::uintptr_t>(r.objects.back().get());
  }
  r.sent.push_back("!class does not respond");
  return 0;
}

Runtime& runtime() {
  static Runtime r;
  return r;
}

ObjcObject* make_object(std::string class_name) {
  auto& r = runtime();
  std::lock_guard lock(r.mutex);
  r.objects.push_back(std::make_unique<ObjcObject>());
  r.objects.back()->class_name = std::move(class_name);
  return r.objects.back().get();
}


}  // namespace

ObjcObject* make_window(long number) {
  ObjcObject* window = make_object("NSWindow");
  window->number = number;
  return window;
}

ObjcObject* make_panel(long number) {
  ObjcObject* panel = make_object("NSPanel");
  panel->number = number;
  return panel;
}

WindowState window_state(ObjcObject* window) {
  std::lock_guard lock(runtime().mutex);
  return window->state;
}

void set_window_state(ObjcObject* window, unsigned long collection_behavior, unsigned long style_mask, long level) {
  std::lock_guard lock(runtime().mutex);
  window->state.collection_behavior = collection_behavior;
  window->state.style_mask = style_mask;
  window->state.level = level;
}

ObjcObject* make_view(ObjcObject* window) {
  ObjcObject* view = make_object("NSView");
  view->window = window;
  return view;
}

ObjcObject* make_plain_object() { return make_object("NSObject"); }

std::optional<unsigned long> sharing_type(ObjcObject* window) {
  std::lock_guard lock(runtime().mutex);
  return window->sharing_type;
}

std::vector<std::string> messages_sent() {
  std::lock_guard lock(runtime().mutex);
  return runtime().sent;
}

void wait_for_screencapturekit() {
  std::unique_lock lock(g_owed_mutex);
  g_owed_changed.wait(lock, [] { return g_owed == 0; });
}

std::vector<std::string> unbalanced_objects() {
  std::lock_guard lock(runtime().mutex);
  std::vector<std::string> out;
  for (const auto& o : runtime().objects)
    if (o->counted && o->refs != (o->class_name == "SCContentFilter" || o->class_name == "SCStreamConfiguration" ? 0 : 1))
      out.push_back(o->class_name + " refs " + std::to_string(o->refs));
  return out;
}

void reset_objc() {
  wait_for_screencapturekit();
  std::lock_guard lock(runtime().mutex);
  runtime().objects.clear();
  runtime().sent.clear();
  runtime().process_info = nullptr;
  t_pools.clear();
}

}  // namespace vistelo::sim

extern "C" vistelo::sim::FloatAnswer vistelo_sim_objc_float_answer() { return vistelo::sim::t_float_answer; }

extern "C" std::uintptr_t vistelo_sim_objc_dispatch(void* self, void* selector, std::uintptr_t argument,
                                                     std::uintptr_t second, std::uintptr_t third) {
  using vistelo::sim::ObjcObject;
  auto& r = vistelo::sim::runtime();
  std::lock_guard lock(r.mutex);
  vistelo::sim::t_float_answer = {};
  const std::string name = *static_cast<const std::string*>(selector);
  r.sent.push_back(name);
  for (const auto& [class_name, cls] : r.classes)
    if (static_cast<const void*>(cls.get()) == self) return vistelo::sim::class_message(r, *cls, name, argument, second, third);
  if (!vistelo::sim::known(r, self)) {
    r.sent.push_back("!unknown receiver");
    return 0;
  }
  auto* object = static_cast<ObjcObject*>(self);
  const bool window = vistelo::sim::is_window_class(object->class_name);
  if (name == "isKindOfClass:") {
    const auto* cls = reinterpret_cast<const vistelo::sim::ClassObject*>(argument);
    if (cls == nullptr) return 0;
    // A panel is a window.
    return cls->name == object->class_name || (cls->name == "NSWindow" && object->class_name == "NSPanel") ? 1 : 0;
  }
  if (name == "window" && object->class_name == "NSView") return reinterpret_cast<std::uintptr_t>(object->window);
  if (name == "setSharingType:" && window) {
    object->sharing_type = argument;
    return 0;
  }
  if (name == "windowNumber" && window) return static_cast<std::uintptr_t>(object->number);
  if (name == "setAccessibilityElement:" && window) {
    object->state.accessibility_element = (argument & 0xFF) != 0;
    return 0;
  }
  auto& state = object->state;
  if (name == "styleMask" && window) return state.style_mask;
  if (name == "setStyleMask:" && window) {
    state.style_mask = argument;
    state.style_masks_set.push_back(argument);
    return 0;
  }
  if (name == "collectionBehavior" && window) return state.collection_behavior;
  if (name == "setCollectionBehavior:" && window) {
    state.collection_behavior = argument;
    state.behaviours_set.push_back(argument);
    return 0;
  }
  if (name == "level" && window) return static_cast<std::uintptr_t>(state.level);
  if (name == "setLevel:" && window) {
    state.level = static_cast<long>(argument);
    state.levels_set.push_back(state.level);
    return 0;
  }
  if (object->class_name == "NSProcessInfo" && name == "beginActivityWithOptions:reason:") {
    const auto reason = vistelo::sim::cf_string_text(reinterpret_cast<const void*>(second));
    if (!reason) r.sent.push_back("!reason is not a string");
    if (vistelo::sim::t_pools.empty()) r.sent.push_back("!autoreleased with no pool in place");
    r.objects.push_back(std::make_unique<ObjcObject>());
    ObjcObject* token = r.objects.back().get();
    token->class_name = "NSActivity";
    token->activity = vistelo::sim::begin_activity(argument, reason.value_or(""));
    if (!vistelo::sim::t_pools.empty()) vistelo::sim::t_pools.back()->autoreleased.push_back(token->activity);
    return reinterpret_cast<std::uintptr_t>(token);
  }
  if (object->class_name == "NSProcessInfo" && name == "endActivity:") {
    const auto* token = reinterpret_cast<const ObjcObject*>(argument);
    if (!vistelo::sim::known(r, token) || token->class_name != "NSActivity" ||
        !vistelo::sim::activity_message(token->activity, name))
      r.sent.push_back("!not an activity");
    return 0;
  }
  if (object->class_name == "NSActivity" && (name == "retain" || name == "release")) {
    vistelo::sim::activity_message(object->activity, name);
    return name == "retain" ? reinterpret_cast<std::uintptr_t>(object) : 0;
  }
  if (object->class_name == "NSCursor" && name == "image") {
    r.objects.push_back(std::make_unique<ObjcObject>());
    r.objects.back()->class_name = "NSImage";
    return reinterpret_cast<std::uintptr_t>(r.objects.back().get());
  }
  if (object->class_name == "NSCursor" && name == "hotSpot") {
    const auto p = vistelo::sim::pointer();
    vistelo::sim::t_float_answer = {p.hot_x, p.hot_y};
    return 0;
  }
  if (object->class_name == "NSImage" && name == "size") {
    const auto p = vistelo::sim::pointer();
    vistelo::sim::t_float_answer = {p.width, p.height};
    return 0;
  }
  if (object->class_name == "NSImage" && name == "CGImageForProposedRect:context:hints:") {
    const auto* rect = reinterpret_cast<const vistelo::apple::CGRect*>(argument);
    if (rect == nullptr || second != 0 || third != 0) r.sent.push_back("!unexpected rect, context or hints");
    if (vistelo::sim::t_pools.empty()) {
      r.sent.push_back("!autoreleased with no pool in place");
      return 0;
    }
    const auto p = vistelo::sim::pointer();
    void* image = vistelo::sim::make_argb_image(static_cast<std::size_t>(p.width * p.scale),
                                                static_cast<std::size_t>(p.height * p.scale), p.argb);
    vistelo::sim::t_pools.back()->autoreleased_cf.push_back(image);
    return reinterpret_cast<std::uintptr_t>(image);
  }
  if (object->class_name == "NSRunningApplication" && name == "localizedName") {
    std::optional<std::string> text;
    {
      std::lock_guard world_lock(vistelo::sim::world().mutex);
      const auto& apps = vistelo::sim::world().applications;
      if (const auto it = apps.find(object->number); it != apps.end()) text = it->second;
    }
    if (!text) return 0;
    if (vistelo::sim::t_pools.empty()) {
      r.sent.push_back("!autoreleased with no pool in place");
      return 0;
    }
    void* string = vistelo::sim::make_cf_string(*text);
    vistelo::sim::t_pools.back()->autoreleased_cf.push_back(string);
    return reinterpret_cast<std::uintptr_t>(string);
  }
  // ScreenCaptureKit's objects.
  if (object->class_name == "NSArray" && name == "count") return object->items.size();
  if (object->class_name == "NSArray" && name == "objectAtIndex:")
    return argument < object->items.size() ? reinterpret_cast<std::uintptr_t>(object->items[argument]) : 0;
  if (object->class_name == "SCShareableContent" && (name == "displays" || name == "windows"))
    return reinterpret_cast<std::uintptr_t>(object->items.at(name == "displays" ? 0 : 1));
  if (object->class_name == "SCDisplay" && name == "displayID") return static_cast<std::uint32_t>(object->number);
  if (object->class_name == "SCWindow" && name == "windowID") return static_cast<std::uint32_t>(object->number);
  if (object->class_name == "SCWindow" && name == "owningApplication") return reinterpret_cast<std::uintptr_t>(object->app);
  if (object->class_name == "SCRunningApplication" && name == "processID")
    return static_cast<std::uint32_t>(static_cast<int>(object->number));
  if (object->class_name == "NSError" && name == "code") return static_cast<std::uintptr_t>(object->number);
  if (object->class_name == "SCContentFilter" && name == "initWithDisplay:excludingWindows:") {
    auto* display = reinterpret_cast<ObjcObject*>(argument);
    auto* excluded = reinterpret_cast<ObjcObject*>(second);
    if (!vistelo::sim::known(r, display) || display->class_name != "SCDisplay" || display->refs < 1 ||
        !vistelo::sim::known(r, excluded) || excluded->class_name != "NSArray") {
      r.sent.push_back("!filter of no display or window list");
      return 0;
    }
    object->shot.display = static_cast<std::uint32_t>(display->number);
    for (auto* w : excluded->items) object->shot.excluded.push_back(static_cast<std::uint32_t>(w->number));
    return reinterpret_cast<std::uintptr_t>(object);
  }
  if (object->class_name == "SCStreamConfiguration") {
    if (name == "init") return reinterpret_cast<std::uintptr_t>(object);
    if (name == "setWidth:") return object->shot.width = argument, 0;
    if (name == "setHeight:") return object->shot.height = argument, 0;
    if (name == "setShowsCursor:") return object->shot.shows_cursor = (argument & 0xFF) != 0, 0;
    if (name == "setPixelFormat:") return object->shot.pixel_format = static_cast<std::uint32_t>(argument), 0;
  }
  if (name == "retain" || name == "release") {
    object->refs += name == "retain" ? 1 : -1;
    if (object->refs < 0) r.sent.push_back("!over-released " + object->class_name);
    return name == "retain" ? reinterpret_cast<std::uintptr_t>(object) : 0;
  }
  if (object->class_name == "NSAutoreleasePool" && name == "init") {
    vistelo::sim::t_pools.push_back(object);
    vistelo::sim::pool_made();
    return reinterpret_cast<std::uintptr_t>(object);
  }
  if (object->class_name == "NSAutoreleasePool" && name == "drain") {
    if (vistelo::sim::t_pools.empty() || vistelo::sim::t_pools.back() != object || object->drained) {
      r.sent.push_back("!pool drained out of order");
      return 0;
    }
    vistelo::sim::t_pools.pop_back();
    object->drained = true;
    for (const auto activity : object->autoreleased) vistelo::sim::activity_message(activity, "drained");
    // An object released by its taker as well shows up as a release of a dead object.
    for (void* cf : object->autoreleased_cf) vistelo::apple::CFRelease(cf);
    vistelo::sim::pool_drained();
    return 0;
  }
  r.sent.push_back("!does not respond");  // the real runtime would raise here
  return 0;
}

// The real objc_msgSend jumps to the method with the caller's registers. Here it calls the dispatcher
// with them (at most six integer arguments, all in registers), keeps its integer answer, and fetches
// what a method answering two doubles (an NSPoint, an NSSize) leaves for the floating-point registers.
#if defined(__x86_64__)
asm(".text\n"
    ".globl objc_msgSend\n"
    ".type objc_msgSend, @function\n"
    "objc_msgSend:\n"
    "  subq $8, %rsp\n"
    "  call vistelo_sim_objc_dispatch@PLT\n"
    "  movq %rax, (%rsp)\n"
    "  call vistelo_sim_objc_float_answer@PLT\n"
    "  movq (%rsp), %rax\n"
    "  addq $8, %rsp\n"
    "  ret\n"
    ".size objc_msgSend, .-objc_msgSend\n");
#elif defined(__aarch64__)
asm(".text\n"
    ".globl objc_msgSend\n"
    ".type objc_msgSend, %function\n"
    "objc_msgSend:\n"
    "  stp x29, x30, [sp, #-32]!\n"
    "  mov x29, sp\n"
    "  bl vistelo_sim_objc_dispatch\n"
    "  str x0, [sp, #16]\n"
    "  bl vistelo_sim_objc_float_answer\n"
    "  ldr x0, [sp, #16]\n"
    "  ldp x29, x30, [sp], #32\n"
    "  ret\n"
    ".size objc_msgSend, .-objc_msgSend\n");
#else
#error "the simulated objc_msgSend knows x86-64 and AArch64 only"
#endif

namespace vistelo::apple {
extern "C" {

void* _NSConcreteStackBlock[32] = {};

ObjcClass objc_getClass(const char* name) {
  auto& r = vistelo::sim::runtime();
  std::lock_guard lock(r.mutex);
  const std::string n(name);
  static const std::set<std::string> kClasses = {"NSView",        "NSWindow",          "NSPanel",  "NSObject",
                                                 "NSProcessInfo", "NSAutoreleasePool", "NSCursor", "NSImage",
                                                 "NSRunningApplication", "NSArray"};
  if (vistelo::sim::is_screencapturekit_class(n)) {
    std::lock_guard world_lock(vistelo::sim::world().mutex);
    if (!vistelo::sim::world().sck.present) return nullptr;
  } else if (kClasses.count(n) == 0) {
    return nullptr;
  }
  auto& slot = r.classes[n];
  if (!slot) slot = std::make_unique<vistelo::sim::ClassObject>(vistelo::sim::ClassObject{n});
  return reinterpret_cast<ObjcClass>(slot.get());
}

SEL sel_registerName(const char* name) {
  auto& r = vistelo::sim::runtime();
  std::lock_guard lock(r.mutex);
  auto& slot = r.selectors[name];
  if (!slot) slot = std::make_unique<std::string>(name);
  return reinterpret_cast<SEL>(slot.get());
}

}  // extern "C"
}  // namespace vistelo::apple
