#include "platform/macos/window_extras.h"

#include "platform/macos/cg_declarations.h"
#include "platform/macos/system_declarations.h"

namespace vistelo::platform::macos {
namespace {

namespace rt = vistelo::apple;

// objc_msgSend is called through the exact type of each method, as the runtime requires.
using SendObject = rt::ObjcId (*)(rt::ObjcId, rt::SEL);
using SendClass = signed char (*)(rt::ObjcId, rt::SEL, rt::ObjcClass);  // BOOL answer
using SendUnsigned = void (*)(rt::ObjcId, rt::SEL, unsigned long);
using SendLong = long (*)(rt::ObjcId, rt::SEL);  // NSInteger answer
using SendUnsignedAnswer = unsigned long (*)(rt::ObjcId, rt::SEL);  // NSUInteger answer
using SendLongArgument = void (*)(rt::ObjcId, rt::SEL, long);

// Spaces, Exposé, cycle and full-screen behaviours each allow one of their group; AppKit raises on two.
constexpr unsigned long kMoveToActiveSpace = 1ul << 1;
constexpr unsigned long kManaged = 1ul << 2;
constexpr unsigned long kTransient = 1ul << 3;
constexpr unsigned long kParticipatesInCycle = 1ul << 5;
constexpr unsigned long kFullScreenPrimary = 1ul << 7;
constexpr unsigned long kFullScreenNone = 1ul << 9;
constexpr unsigned long kExcluded =
    kMoveToActiveSpace | kManaged | kTransient | kParticipatesInCycle | kFullScreenPrimary | kFullScreenNone;
constexpr unsigned long kOverlayBehaviour =
    rt::kNSWindowCollectionBehaviorCanJoinAllSpaces | rt::kNSWindowCollectionBehaviorFullScreenAuxiliary |
    rt::kNSWindowCollectionBehaviorStationary | rt::kNSWindowCollectionBehaviorIgnoresCycle;
// Above pop-up menus, which sit above the menu bar and the Dock.
constexpr long kOverlayLevel = rt::kNSPopUpMenuWindowLevel + 1;
// The toast: above ordinary and floating windows and the Dock, below menus (it must not cover one).
constexpr long kToastLevel = rt::kNSStatusWindowLevel;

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

// On every Space and beside full-screen applications, at `level`; only what differs is set.
void float_everywhere(rt::ObjcId window, long level) {
  const auto get = reinterpret_cast<SendUnsignedAnswer>(rt::objc_msgSend);
  const auto set = reinterpret_cast<SendUnsigned>(rt::objc_msgSend);
  const unsigned long behaviour = get(window, rt::sel_registerName("collectionBehavior"));
  const unsigned long wanted = (behaviour & ~kExcluded) | kOverlayBehaviour;
  if (wanted != behaviour) set(window, rt::sel_registerName("setCollectionBehavior:"), wanted);
  const auto send_long = reinterpret_cast<SendLong>(rt::objc_msgSend);
  if (send_long(window, rt::sel_registerName("level")) != level)
    reinterpret_cast<SendLongArgument>(rt::objc_msgSend)(window, rt::sel_registerName("setLevel:"), level);
}

}  // namespace

void exclude_from_capture(void* ns_view) {
  rt::ObjcId window = window_of(ns_view);
  if (window == nullptr) return;
  const auto send_unsigned = reinterpret_cast<SendUnsigned>(rt::objc_msgSend);
  send_unsigned(window, rt::sel_registerName("setSharingType:"), rt::kNSWindowSharingNone);
}

void keep_over_everything(void* ns_view) {
  rt::ObjcId window = window_of(ns_view);
  if (window == nullptr) return;
  const auto get = reinterpret_cast<SendUnsignedAnswer>(rt::objc_msgSend);
  const auto set = reinterpret_cast<SendUnsigned>(rt::objc_msgSend);
  // Only a panel can take the non-activating style; on a plain window AppKit ignores or rejects it.
  if (is_kind_of(window, "NSPanel")) {
    const unsigned long style = get(window, rt::sel_registerName("styleMask"));
    if ((style & rt::kNSWindowStyleMaskNonactivatingPanel) == 0)
      set(window, rt::sel_registerName("setStyleMask:"), style | rt::kNSWindowStyleMaskNonactivatingPanel);
  }
  float_everywhere(window, kOverlayLevel);
}

void keep_on_every_space(void* ns_view) {
  rt::ObjcId window = window_of(ns_view);
  if (window == nullptr) return;
  float_everywhere(window, kToastLevel);
}

void hide_from_accessibility(void* ns_view) {
  rt::ObjcId window = window_of(ns_view);
  if (window == nullptr) return;
  using SendBool = void (*)(rt::ObjcId, rt::SEL, signed char);  // BOOL argument
  reinterpret_cast<SendBool>(rt::objc_msgSend)(window, rt::sel_registerName("setAccessibilityElement:"), 0);
}

std::int64_t window_number(void* ns_view) {
  rt::ObjcId window = window_of(ns_view);
  if (window == nullptr) return 0;
  const auto send_long = reinterpret_cast<SendLong>(rt::objc_msgSend);
  const long number = send_long(window, rt::sel_registerName("windowNumber"));
  return number > 0 ? number : 0;
}

}  // namespace vistelo::platform::macos
