#pragma once
// Small Core Foundation helpers shared by the macOS adapter's files: a holder that releases, a handle
// that owns one reference, numbers and dictionaries read by their type, UTF-8 strings made.
#include <memory>
#include <optional>
#include <type_traits>

#include "platform/macos/cg_declarations.h"

namespace vistelo::platform::macos {

// A Core Foundation object released at the end of the scope.
struct CFReleaser {
  void operator()(const void* object) const {
    if (object != nullptr) apple::CFRelease(object);
  }
};
template <typename T>
using CFHolder = std::unique_ptr<std::remove_pointer_t<T>, CFReleaser>;

// A handle the platform-neutral logic holds (an event, its source, a captured image): it owns one
// reference and gives it back when the logic drops the handle.
template <typename Base, typename Ref, auto Release>
class OwnedHandle final : public Base {
 public:
  explicit OwnedHandle(Ref ref) : ref_(ref) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() override { Release(ref_); }
  Ref get() const { return ref_; }

 private:
  Ref ref_;
};

inline std::optional<double> number_value(const void* value) {
  if (value == nullptr || apple::CFGetTypeID(value) != apple::CFNumberGetTypeID()) return std::nullopt;
  double out = 0;
  if (!apple::CFNumberGetValue(static_cast<apple::CFNumberRef>(value), apple::kCFNumberFloat64Type, &out))
    return std::nullopt;
  return out;
}

inline apple::CFDictionaryRef dictionary_value(const void* value) {
  if (value == nullptr || apple::CFGetTypeID(value) != apple::CFDictionaryGetTypeID()) return nullptr;
  return static_cast<apple::CFDictionaryRef>(value);
}

inline apple::CFStringRef make_string(const char* text) {
  return apple::CFStringCreateWithCString(nullptr, text, apple::kCFStringEncodingUTF8);
}

}  // namespace vistelo::platform::macos
