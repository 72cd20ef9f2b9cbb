#pragma once
// Our own declarations of the further system calls and constants the macOS adapter uses beyond
// cg_declarations.h: IOKit's power assertions, the pointer's place and the mirror sets of CoreGraphics,
// and the constants of the Foundation and AppKit methods it reaches through the Objective-C runtime.
// Written from the documented C signatures and values, with the types of cg_declarations.h.
#include <cstdint>

#include "platform/macos/cg_declarations.h"

namespace vistelo::apple {

// --- IOKit power management ---
using IOReturn = std::int32_t;
using IOPMAssertionID = std::uint32_t;
using IOPMAssertionLevel = std::uint32_t;
inline constexpr IOReturn kIOReturnSuccess = 0;
inline constexpr IOPMAssertionLevel kIOPMAssertionLevelOn = 255;
// The assertion type that keeps the display on while the user is idle.
inline constexpr char kIOPMAssertPreventUserIdleDisplaySleep[] = "PreventUserIdleDisplaySleep";

// --- Foundation: NSProcessInfo activity options ---
inline constexpr std::uint64_t kNSActivityIdleSystemSleepDisabled = 1ull << 20;
inline constexpr std::uint64_t kNSActivityUserInitiated = 0x00FFFFFFull | kNSActivityIdleSystemSleepDisabled;
inline constexpr std::uint64_t kNSActivityLatencyCritical = 0xFF00000000ull;
inline constexpr std::uint64_t kNSActivityIdleDisplaySleepDisabled = 1ull << 40;

// --- AppKit: window behaviour ---
inline constexpr unsigned long kNSWindowCollectionBehaviorCanJoinAllSpaces = 1ul << 0;
inline constexpr unsigned long kNSWindowCollectionBehaviorStationary = 1ul << 4;
inline constexpr unsigned long kNSWindowCollectionBehaviorIgnoresCycle = 1ul << 6;
inline constexpr unsigned long kNSWindowCollectionBehaviorFullScreenAuxiliary = 1ul << 8;
inline constexpr unsigned long kNSWindowStyleMaskNonactivatingPanel = 1ul << 7;
inline constexpr long kNSPopUpMenuWindowLevel = 101;
inline constexpr long kNSStatusWindowLevel = 25;

// --- CoreGraphics: bitmaps with alpha ---
inline constexpr CGBitmapInfo kCGImageAlphaPremultipliedFirst = 2;
// Blue, green, red, alpha in memory, colour premultiplied by alpha: 8194.
inline constexpr CGBitmapInfo kBitmapInfoPremultipliedBGRA = kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst;
static_assert(kBitmapInfoPremultipliedBGRA == 8194);

// --- AppKit geometry, as NSCursor and NSImage answer it ---
using NSPoint = CGPoint;
using NSSize = CGSize;
using NSRect = CGRect;

inline constexpr CGDirectDisplayID kCGNullDirectDisplay = 0;

// --- CoreFoundation: dictionaries and booleans ---
// Only their addresses are taken: the callback tables are the system's.
struct CFDictionaryKeyCallBacksOpaque;
struct CFDictionaryValueCallBacksOpaque;
struct CFBooleanOpaque;
using CFBooleanRef = const CFBooleanOpaque*;

// --- Blocks: the C layout of a block literal (clang's block ABI), for completion handlers ---
inline constexpr int kBlockHasSignature = 1 << 30;
struct BlockDescriptor {
  unsigned long reserved;
  unsigned long size;       // of the whole literal, captured fields included
  const char* signature;    // the Objective-C type encoding of the call (kBlockHasSignature)
};

// --- ScreenCaptureKit (macOS 12.3; the screenshot manager 14.0), reached through the runtime ---
inline constexpr char kScreenCaptureKitPath[] = "/System/Library/Frameworks/ScreenCaptureKit.framework/ScreenCaptureKit";
inline constexpr std::uint32_t kPixelFormat32BGRA = 0x42475241;  // 'BGRA'

extern "C" {

// The class of a block literal that lives on the caller's stack until the callee copies it.
extern void* _NSConcreteStackBlock[32];

// CoreGraphics: one more reference to an image
CGImageRef CGImageRetain(CGImageRef image);

// CoreFoundation
CFDictionaryRef CFDictionaryCreate(CFAllocatorRef allocator, const void** keys, const void** values, CFIndex count,
                                   const CFDictionaryKeyCallBacksOpaque* key_callbacks,
                                   const CFDictionaryValueCallBacksOpaque* value_callbacks);
extern const CFDictionaryKeyCallBacksOpaque kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacksOpaque kCFTypeDictionaryValueCallBacks;
extern const CFBooleanRef kCFBooleanTrue;

// ApplicationServices: the trust check that, with the prompt option true, adds the app to the
// Accessibility list and shows the system's alert (it does not wait for the user).
MacBoolean AXIsProcessTrustedWithOptions(CFDictionaryRef options);
extern const CFStringRef kAXTrustedCheckOptionPrompt;

// IOKit
IOReturn IOPMAssertionCreateWithName(CFStringRef type, IOPMAssertionLevel level, CFStringRef name,
                                     IOPMAssertionID* assertion);
IOReturn IOPMAssertionRelease(IOPMAssertionID assertion);

// CoreGraphics: an event made without a source carries the pointer's current place.
CGEventRef CGEventCreate(CGEventSourceRef source);
CGPoint CGEventGetLocation(CGEventRef event);

// CoreGraphics: the login session's dictionary (a copy, released by the caller); its entry
// "kCGSSessionSecureInputPID" names the process that holds secure keyboard entry.
CFDictionaryRef CGSessionCopyCurrentDictionary(void);

// CoreFoundation: a string's characters into a buffer, with its terminating NUL; false when they do not fit.
MacBoolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex size, CFStringEncoding encoding);

// CoreGraphics: mirror sets
CGDirectDisplayID CGDisplayMirrorsDisplay(CGDirectDisplayID display);

}  // extern "C"

}  // namespace vistelo::apple
