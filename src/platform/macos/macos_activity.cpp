#include "platform/macos/macos_activity.h"

#include "platform/macos/objc_runtime.h"
#include "platform/macos/system_declarations.h"

namespace vistelo::platform::macos {
namespace {

namespace rt = vistelo::apple;

// objc_msgSend is called through the exact type of each method, as the runtime requires.
using SendBegin = rt::ObjcId (*)(rt::ObjcId, rt::SEL, std::uint64_t, rt::ObjcId);
using SendWithObject = void (*)(rt::ObjcId, rt::SEL, rt::ObjcId);

constexpr char kReason[] = "원격 지원 세션";
constexpr std::uint64_t kOptions =
    rt::kNSActivityUserInitiated | rt::kNSActivityLatencyCritical | rt::kNSActivityIdleDisplaySleepDisabled;

rt::ObjcId process_info() { return send(class_named("NSProcessInfo"), "processInfo"); }

// The activity's token, retained (the method hands it out autoreleased), or null.
void* begin_activity(rt::CFStringRef reason) {
  AutoreleasePool pool;
  rt::ObjcId info = process_info();
  if (info == nullptr || reason == nullptr) return nullptr;
  const auto begin = reinterpret_cast<SendBegin>(rt::objc_msgSend);
  // A CFString is an NSString (toll-free bridged).
  rt::ObjcId token = begin(info, rt::sel_registerName("beginActivityWithOptions:reason:"), kOptions,
                           const_cast<void*>(static_cast<const void*>(reason)));
  return token != nullptr ? send(token, "retain") : nullptr;
}

void end_activity(void* token) {
  AutoreleasePool pool;
  if (rt::ObjcId info = process_info())
    reinterpret_cast<SendWithObject>(rt::objc_msgSend)(info, rt::sel_registerName("endActivity:"), token);
  send_void(token, "release");
}

}  // namespace

void SessionActivity::hold(bool awake) {
  std::lock_guard lock(mutex_);
  if (awake == held_) return;
  held_ = awake;
  if (awake) {
    rt::CFStringRef reason = rt::CFStringCreateWithCString(nullptr, kReason, rt::kCFStringEncodingUTF8);
    activity_ = begin_activity(reason);
    rt::CFStringRef type =
        rt::CFStringCreateWithCString(nullptr, rt::kIOPMAssertPreventUserIdleDisplaySleep, rt::kCFStringEncodingUTF8);
    rt::IOPMAssertionID assertion = 0;
    if (type != nullptr && reason != nullptr &&
        rt::IOPMAssertionCreateWithName(type, rt::kIOPMAssertionLevelOn, reason, &assertion) == rt::kIOReturnSuccess)
      assertion_ = assertion;
    if (type != nullptr) rt::CFRelease(type);
    if (reason != nullptr) rt::CFRelease(reason);
    return;
  }
  if (activity_ != nullptr) end_activity(activity_);
  activity_ = nullptr;
  if (assertion_ != 0) rt::IOPMAssertionRelease(assertion_);
  assertion_ = 0;
}

}  // namespace vistelo::platform::macos
