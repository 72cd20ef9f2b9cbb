#pragma once
// Starting the program anew after this process has ended, the way a customer's own start does it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vistelo::platform::macos {

// The application bundle that holds an executable ("/A/X.app" for "/A/X.app/Contents/MacOS/x"), or
// nothing for an executable outside a bundle (a developer's build).
std::optional<std::string> bundle_of(std::string_view executable);

// Starts a detached helper that waits (at most a minute) for process `pid` to end, then opens the
// bundle of `executable` as a new instance through `open_program` (`open -n -a <bundle>`), or runs
// the executable itself when it is in no bundle. The error text when the helper cannot start.
std::optional<std::string> spawn_relaunch(std::int64_t pid, const std::string& open_program,
                                          const std::string& executable);

}  // namespace vistelo::platform::macos
