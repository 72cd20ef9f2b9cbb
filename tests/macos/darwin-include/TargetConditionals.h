#pragma once
// Our stand-in for the SDK's target macros, for parsing Apple-only sources with __APPLE__ defined on
// another system (scripts/check-macos): the target is macOS on a Mac, nothing else.
#define TARGET_OS_MAC 1
#define TARGET_OS_OSX 1
#define TARGET_OS_IPHONE 0
#define TARGET_OS_IOS 0
#define TARGET_OS_TV 0
#define TARGET_OS_WATCH 0
#define TARGET_OS_VISION 0
#define TARGET_OS_MACCATALYST 0
#define TARGET_OS_SIMULATOR 0
