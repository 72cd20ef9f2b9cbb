#pragma once
// Our own declarations of the few CoreGraphics, ApplicationServices, CoreFoundation, LaunchServices,
// Carbon, dyld and Objective-C runtime entry points the macOS adapter calls. They are written from the
// documented C signatures; the types only need the same size and layout as the system's, so opaque
// references are pointers to incomplete structs of our own. Everything sits in a namespace with C
// linkage for the functions, so the symbols are the system's while no name can meet a system typedef.
//
// On Apple the frameworks provide the symbols; on other systems tests/macos/sim provides them.
#include <cstddef>
#include <cstdint>

namespace vistelo::apple {

// --- CoreFoundation ---
struct CFTypeOpaque;
struct CFStringOpaque;
struct CFNumberOpaque;
struct CFArrayOpaque;
struct CFDictionaryOpaque;
struct CFURLOpaque;
struct CFAllocatorOpaque;

using CFTypeRef = const void*;
using CFStringRef = const CFStringOpaque*;
using CFNumberRef = const CFNumberOpaque*;
using CFArrayRef = const CFArrayOpaque*;
using CFDictionaryRef = const CFDictionaryOpaque*;
using CFURLRef = const CFURLOpaque*;
using CFAllocatorRef = const CFAllocatorOpaque*;  // null is the default allocator
using CFIndex = long;
using CFTypeID = unsigned long;
using CFNumberType = CFIndex;
using CFPropertyListRef = CFTypeRef;
using CFStringEncoding = std::uint32_t;
using MacBoolean = unsigned char;  // the CF "Boolean"
using OSStatus = std::int32_t;

inline constexpr CFNumberType kCFNumberFloat64Type = 6;
inline constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;

// --- CoreGraphics ---
using CGFloat = double;  // 64-bit Apple platforms only
struct CGPoint {
  CGFloat x;
  CGFloat y;
};
struct CGSize {
  CGFloat width;
  CGFloat height;
};
struct CGRect {
  CGPoint origin;
  CGSize size;
};

struct CGImageOpaque;
struct CGColorSpaceOpaque;
struct CGContextOpaque;
struct CGEventOpaque;
struct CGEventSourceOpaque;
using CGImageRef = CGImageOpaque*;
using CGColorSpaceRef = CGColorSpaceOpaque*;
using CGContextRef = CGContextOpaque*;
using CGEventRef = CGEventOpaque*;
using CGEventSourceRef = CGEventSourceOpaque*;

using CGDirectDisplayID = std::uint32_t;
using CGError = std::int32_t;
using CGBitmapInfo = std::uint32_t;
using CGEventSourceStateID = std::int32_t;
using CGEventType = std::uint32_t;
using CGMouseButton = std::uint32_t;
using CGScrollEventUnit = std::uint32_t;
using CGEventTapLocation = std::uint32_t;
using CGEventFlags = std::uint64_t;
using CGKeyCode = std::uint16_t;
using CGWindowListOption = std::uint32_t;
using CGWindowID = std::uint32_t;
using CGEventField = std::uint32_t;
using UniChar = std::uint16_t;
using UniCharCount = unsigned long;
using MachBoolean = std::int32_t;  // boolean_t: a 32-bit integer on both 64-bit Apple architectures

inline constexpr CGBitmapInfo kCGImageAlphaNoneSkipFirst = 6;
inline constexpr CGBitmapInfo kCGBitmapByteOrder32Little = 2u << 12;
// Blue, green, red, then a byte without colour in memory: 8198.
inline constexpr CGBitmapInfo kBitmapInfoBGRX = kCGBitmapByteOrder32Little | kCGImageAlphaNoneSkipFirst;
static_assert(kBitmapInfoBGRX == 8198);

inline constexpr CGEventSourceStateID kCGEventSourceStateHIDSystemState = 1;
inline constexpr CGScrollEventUnit kCGScrollEventUnitLine = 1;
inline constexpr CGEventTapLocation kCGHIDEventTap = 0;
inline constexpr CGWindowListOption kCGWindowListOptionOnScreenOnly = 1u << 0;
inline constexpr CGWindowListOption kCGWindowListExcludeDesktopElements = 1u << 4;
inline constexpr CGWindowID kCGNullWindowID = 0;
// The mouse event's click state (kCGMouseEventClickState): 1, then 2 for a double click, ...
inline constexpr CGEventField kCGMouseEventClickState = 1;
// A keyboard event's virtual key code (kCGKeyboardEventKeycode).
inline constexpr CGEventField kCGKeyboardEventKeycode = 9;

// --- Objective-C runtime ---
struct ObjcSelectorOpaque;
struct ObjcClassOpaque;
using SEL = ObjcSelectorOpaque*;
using ObjcClass = ObjcClassOpaque*;
using ObjcId = void*;
inline constexpr unsigned long kNSWindowSharingNone = 0;

extern "C" {

// CoreFoundation
void CFRelease(CFTypeRef object);
CFTypeID CFGetTypeID(CFTypeRef object);
CFTypeID CFNumberGetTypeID(void);
CFTypeID CFDictionaryGetTypeID(void);
CFIndex CFArrayGetCount(CFArrayRef array);
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);
const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key);
MacBoolean CFEqual(CFTypeRef first, CFTypeRef second);
MacBoolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value);
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text, CFStringEncoding encoding);
CFURLRef CFURLCreateWithBytes(CFAllocatorRef allocator, const std::uint8_t* bytes, CFIndex length,
                              CFStringEncoding encoding, CFURLRef base);
CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef allocator, const std::uint8_t* buffer,
                                                 CFIndex length, MacBoolean is_directory);

// CoreFoundation preferences: a value of the user's defaults; kCFPreferencesAnyApplication reads the
// global domain.
CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef application);
extern const CFStringRef kCFPreferencesAnyApplication;

// LaunchServices (CoreServices)
OSStatus LSOpenCFURLRef(CFURLRef url, CFURLRef* launched);

// CoreGraphics: displays
CGError CGGetActiveDisplayList(std::uint32_t max_displays, CGDirectDisplayID* displays, std::uint32_t* count);
CGDirectDisplayID CGMainDisplayID(void);
CGRect CGDisplayBounds(CGDirectDisplayID display);
MachBoolean CGDisplayIsBuiltin(CGDirectDisplayID display);

// CoreGraphics: grabbing and drawing. CGDisplayCreateImage is not declared here: newer SDKs mark it
// obsolete, so the adapter looks it up at run time (CGDisplayCreateImageFn below) and no link needs it.
void CGImageRelease(CGImageRef image);
CGColorSpaceRef CGColorSpaceCreateDeviceRGB(void);
void CGColorSpaceRelease(CGColorSpaceRef space);
CGContextRef CGBitmapContextCreate(void* data, std::size_t width, std::size_t height, std::size_t bits_per_component,
                                   std::size_t bytes_per_row, CGColorSpaceRef space, CGBitmapInfo bitmap_info);
void CGContextDrawImage(CGContextRef context, CGRect rect, CGImageRef image);
void* CGBitmapContextGetData(CGContextRef context);
std::size_t CGBitmapContextGetBytesPerRow(CGContextRef context);
std::size_t CGBitmapContextGetHeight(CGContextRef context);
void CGContextRelease(CGContextRef context);

// CoreGraphics: events
CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID state);
CGEventRef CGEventCreateMouseEvent(CGEventSourceRef source, CGEventType type, CGPoint position, CGMouseButton button);
CGEventRef CGEventCreateScrollWheelEvent2(CGEventSourceRef source, CGScrollEventUnit units, std::uint32_t wheel_count,
                                          std::int32_t wheel1, std::int32_t wheel2, std::int32_t wheel3);
CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode virtual_key, bool key_down);
void CGEventSetFlags(CGEventRef event, CGEventFlags flags);
void CGEventKeyboardSetUnicodeString(CGEventRef event, UniCharCount length, const UniChar* text);
void CGEventSetIntegerValueField(CGEventRef event, CGEventField field, std::int64_t value);
void CGEventPost(CGEventTapLocation tap, CGEventRef event);

// CoreGraphics: windows
CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption option, CGWindowID relative_to);
extern const CFStringRef kCGWindowOwnerPID;
extern const CFStringRef kCGWindowBounds;
extern const CFStringRef kCGWindowNumber;

// Carbon (HIToolbox): secure keyboard entry, on while a password field or a terminal's secure entry
// has the keyboard
MacBoolean IsSecureEventInputEnabled(void);

// CoreGraphics and ApplicationServices: permissions
bool CGPreflightScreenCaptureAccess(void);
bool CGRequestScreenCaptureAccess(void);
MacBoolean AXIsProcessTrusted(void);

// dyld
int _NSGetExecutablePath(char* buffer, std::uint32_t* size);

// Objective-C runtime. objc_msgSend has no fixed signature: cast it to the method's own type per call.
ObjcClass objc_getClass(const char* name);
SEL sel_registerName(const char* name);
void objc_msgSend(void);

}  // extern "C"

// Entry points resolved at run time by name, each with the type of the call.
using CGDisplayCreateImageFn = CGImageRef (*)(CGDirectDisplayID display);
inline constexpr char kCGDisplayCreateImageName[] = "CGDisplayCreateImage";

}  // namespace vistelo::apple
