#include "platform/macos/window_extras.h"

#include "platform/macos/cg_declarations.h"

namespace vistelo::platform::macos {
namespace {

namespace rt = vistelo::apple;

// objc_msgSend is called through the exact type of each method, as the runtime requires.
using SendObject = rt::ObjcId (*)(rt::ObjcId, rt::SEL);
using SendClass = signed char (*)(rt::ObjcId, rt::SEL, rt::ObjcClass);  // BOOL answer
using SendUnsigned = void (*)(rt::ObjcId, rt::SEL, unsigned long);
using SendLong = long (*)(rt::ObjcId, rt::SEL);  // NSInteger answer

bool is_kind_of(rt::ObjcId object, const char* class_name) {
  rt::ObjcClass cls = rt::objc_getClass(class_name);
  if (cls == nullptr) return false;
  const auto send = reinterpret_cast<SendClass>(rt::objc_msgSend);
  return send(object, rt::sel_registerName("isKindOfClass:"), cls) != 0;
}

rt::ObjcId window_of(void* ns_view) {
  if (ns_view == nullptr || !is_kind_of(ns_view, "NSView")) return nullptr;
  const auto send_object = reinterpret_cast<SendObject>(rt::objc_msgSend);
  rt::ObjcId window = send_object(ns_view, rt::sel_registerName("window"));
  if (window == nullptr || !is_kind_of(window, "NSWindow")) return nullptr;
  return window;
}

}  // namespace

void exclude_from_capture(void* ns_view) {
  rt::ObjcId window = window_of(ns_view);
  if (window == nullptr) return;
  const auto send_unsigned = reinterpret_cast<SendUnsigned>(rt::objc_msgSend);
  send_unsigned(window, rt::sel_registerName("setSharingType:"), rt::kNSWindowSharingNone);
}

std::int64_t window_number(void* ns_view) {
  rt::ObjcId window = window_of(ns_view);
  if (window == nullptr) return 0;
  const auto send_long = reinterpret_cast<SendLong>(rt::objc_msgSend);
  const long number = send_long(window, rt::sel_registerName("windowNumber"));
  return number > 0 ? number : 0;
}

}  // namespace vistelo::platform::macos
