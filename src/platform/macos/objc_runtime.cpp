#include "platform/macos/objc_runtime.h"

namespace vistelo::platform::macos {
namespace {

namespace rt = vistelo::apple;

// objc_msgSend is called through the exact type of each method, as the runtime requires.
using SendObject = rt::ObjcId (*)(rt::ObjcId, rt::SEL);
using SendVoid = void (*)(rt::ObjcId, rt::SEL);

}  // namespace

rt::ObjcId send(rt::ObjcId receiver, const char* selector) {
  if (receiver == nullptr) return nullptr;
  return reinterpret_cast<SendObject>(rt::objc_msgSend)(receiver, rt::sel_registerName(selector));
}

void send_void(rt::ObjcId receiver, const char* selector) {
  if (receiver == nullptr) return;
  reinterpret_cast<SendVoid>(rt::objc_msgSend)(receiver, rt::sel_registerName(selector));
}

rt::ObjcId class_named(const char* name) { return static_cast<rt::ObjcId>(rt::objc_getClass(name)); }

AutoreleasePool::AutoreleasePool() { pool_ = send(send(class_named("NSAutoreleasePool"), "alloc"), "init"); }

AutoreleasePool::~AutoreleasePool() { send_void(pool_, "drain"); }

}  // namespace vistelo::platform::macos
