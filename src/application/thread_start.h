#pragma once
// Threads with a stack size of our choosing: the lanes and start-up's context builder run deep call
// chains (JSON, Qt's configuration), and a std::thread gets only 512 KiB on macOS.
#include <cstddef>
#include <functional>

namespace vistelo {

// The same on every system: what a std::thread gets on Linux.
inline constexpr std::size_t kThreadStackBytes = 8u << 20;

// Starts a detached thread that runs `body`; false when the system refused it.
bool start_thread(std::size_t stack_bytes, std::function<void()> body);

}  // namespace vistelo
