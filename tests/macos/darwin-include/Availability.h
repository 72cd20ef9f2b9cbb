#pragma once
// Our stand-in for the SDK's version macros (scripts/check-macos): built for macOS 12 with a macOS 14
// SDK, the versions named as numbers.
#define __MAC_12_0 120000
#define __MAC_13_0 130000
#define __MAC_14_0 140000
#define __MAC_OS_X_VERSION_MIN_REQUIRED __MAC_12_0
#define __MAC_OS_X_VERSION_MAX_ALLOWED __MAC_14_0
