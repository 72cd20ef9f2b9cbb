#pragma once
// The simulated side of what a live session holds on a Mac: NSProcessInfo activities (through the
// simulated Objective-C runtime), IOKit power assertions, and the autorelease pools around them.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vistelo::sim {

struct SessionRecord {
  struct Activity {
    std::uint64_t options = 0;
    std::string reason;  // the text of the reason string
    int refs = 1;        // retains minus releases, 1 as handed out (autoreleased)
    bool autoreleased = true;
    bool ended = false;
  };
  std::vector<Activity> activities;
  struct Assertion {
    std::string type;
    std::string name;
    std::uint32_t level = 0;
    std::uint32_t id = 0;
    bool released = false;
  };
  std::vector<Assertion> assertions;
  int pools_made = 0;
  int pools_drained = 0;
  std::vector<std::string> misuse;
};

SessionRecord session_record();  // a copy
void reset_session();

// For the simulated runtime: an activity begun (its token is the index), a message to a token, a pool.
std::size_t begin_activity(std::uint64_t options, const std::string& reason);
// retain / release / autorelease drained / ended by endActivity:; false when the token is unknown.
bool activity_message(std::size_t token, const std::string& message);
void pool_made();
void pool_drained();

// The system cursor and the pointer's place, as NSCursor, NSImage and CGEventCreate give them.
struct SimPointer {
  bool cursor = true;       // false: currentSystemCursor answers nil
  double x = 0, y = 0;      // the place, in global display points
  double hot_x = 0, hot_y = 0;
  double width = 0, height = 0;  // the image's size in points
  double scale = 1;              // pixels of its CGImage per point
  // A pixel of the CGImage, 0xAARRGGBB premultiplied.
  std::function<std::uint32_t(std::size_t px, std::size_t py)> argb;
};
void set_pointer(SimPointer pointer);
SimPointer pointer();

// The text of a live simulated CFString, or nothing.
std::optional<std::string> cf_string_text(const void* string);
// A new CGImage of the simulated CoreGraphics with its own pixels (0xAARRGGBB, premultiplied).
void* make_argb_image(std::size_t width, std::size_t height, std::function<std::uint32_t(std::size_t, std::size_t)> argb);

}  // namespace vistelo::sim
