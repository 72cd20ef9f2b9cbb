#pragma once
// Small helpers over the Objective-C runtime's C functions (our own declarations): a message with no
// argument, a class by name, and an autorelease pool for threads that have none.
#include "platform/macos/cg_declarations.h"

namespace vistelo::platform::macos {

// [receiver selector], answering an object (or nothing); null for a null receiver.
apple::ObjcId send(apple::ObjcId receiver, const char* selector);
void send_void(apple::ObjcId receiver, const char* selector);
// The class as a receiver of class methods, or null.
apple::ObjcId class_named(const char* name);

// The command and capture threads have no pool of their own; what the calls autorelease goes here.
class AutoreleasePool {
 public:
  AutoreleasePool();
  ~AutoreleasePool();
  AutoreleasePool(const AutoreleasePool&) = delete;
  AutoreleasePool& operator=(const AutoreleasePool&) = delete;

 private:
  apple::ObjcId pool_ = nullptr;
};

}  // namespace vistelo::platform::macos
