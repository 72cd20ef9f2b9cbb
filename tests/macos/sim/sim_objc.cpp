// A tiny Objective-C runtime: two classes, interned selectors and a message send that does what
// NSView and NSWindow do for the few selectors the adapter sends. objc_msgSend is declared without a
// signature and called through casts, so here it is a jump to a C++ function taking the argument
// registers, as the real one jumps to the method.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/macos/cg_declarations.h"
#include "sim/sim_world.h"

namespace vistelo::sim {

struct ObjcObject {
  std::string class_name;
  ObjcObject* window = nullptr;  // views only
  std::optional<unsigned long> sharing_type;
  long number = 0;  // windows only: what windowNumber answers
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
};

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

bool known(Runtime& r, const void* object) {
  for (const auto& o : r.objects)
    if (o.get() == object) return true;
  return false;
}

}  // namespace

ObjcObject* make_window(long number) {
  ObjcObject* window = make_object("NSWindow");
  window->number = number;
  return window;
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

void reset_objc() {
  std::lock_guard lock(runtime().mutex);
  runtime().objects.clear();
  runtime().sent.clear();
}

}  // namespace vistelo::sim

extern "C" std::uintptr_t vistelo_sim_objc_dispatch(void* self, void* selector, std::uintptr_t argument) {
  using vistelo::sim::ObjcObject;
  auto& r = vistelo::sim::runtime();
  std::lock_guard lock(r.mutex);
  const std::string name = *static_cast<const std::string*>(selector);
  r.sent.push_back(name);
  if (!vistelo::sim::known(r, self)) {
    r.sent.push_back("!unknown receiver");
    return 0;
  }
  auto* object = static_cast<ObjcObject*>(self);
  if (name == "isKindOfClass:") {
    const auto* cls = reinterpret_cast<const vistelo::sim::ClassObject*>(argument);
    return cls != nullptr && cls->name == object->class_name ? 1 : 0;
  }
  if (name == "window" && object->class_name == "NSView") return reinterpret_cast<std::uintptr_t>(object->window);
  if (name == "setSharingType:" && object->class_name == "NSWindow") {
    object->sharing_type = argument;
    return 0;
  }
  if (name == "windowNumber" && object->class_name == "NSWindow") return static_cast<std::uintptr_t>(object->number);
  r.sent.push_back("!does not respond");  // the real runtime would raise here
  return 0;
}

#if defined(__x86_64__)
asm(".text\n"
    ".globl objc_msgSend\n"
    ".type objc_msgSend, @function\n"
    "objc_msgSend:\n"
    "  jmp vistelo_sim_objc_dispatch@PLT\n"
    ".size objc_msgSend, .-objc_msgSend\n");
#elif defined(__aarch64__)
asm(".text\n"
    ".globl objc_msgSend\n"
    ".type objc_msgSend, %function\n"
    "objc_msgSend:\n"
    "  b vistelo_sim_objc_dispatch\n"
    ".size objc_msgSend, .-objc_msgSend\n");
#else
#error "the simulated objc_msgSend knows x86-64 and AArch64 only"
#endif

namespace vistelo::apple {
extern "C" {

ObjcClass objc_getClass(const char* name) {
  auto& r = vistelo::sim::runtime();
  std::lock_guard lock(r.mutex);
  const std::string n(name);
  if (n != "NSView" && n != "NSWindow" && n != "NSObject") return nullptr;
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
