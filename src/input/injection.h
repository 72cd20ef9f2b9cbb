#pragma once
// Turns the supporter's events into system input events on the shared monitor. Each event is posted as
// it comes; the session remembers only what a teardown must let go of.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "input/input_session.h"
#include "input/input_target.h"
#include "input/point.h"
#include "input/remote_input_event.h"
#include "lib/result.h"
#include "platform/geometry.h"
#include "platform/services.h"

namespace vistelo::input {

inline constexpr char kMouseEventError[] = "마우스 이벤트를 만들 수 없습니다.";
inline constexpr char kScrollEventError[] = "스크롤 이벤트를 만들 수 없습니다.";
// Shown where the page shows input failures, under "조작이 전달되지 않았습니다".
inline constexpr char kSecureInputError[] =
    "보안 입력 중이라 원격 키보드 입력이 전달되지 않습니다. 이 부분은 직접 입력해 주세요.";
// The same refusal naming the application that holds secure entry, when the system names it.
std::string secure_input_refusal(const std::optional<std::string>& owner);

// The bounding box of all active displays, at least 1 x 1; 0, 0, 1920, 1080 when there is no display
// list. Pointer events map onto it while no monitor is shared.
using VirtualDesktopMetrics = MonitorRect;

VirtualDesktopMetrics virtual_desktop_metrics(platform::Services& services);

// A normalised position on the target (or, without one, the virtual desktop) as a global point.
Point map_point(platform::Services& services, double x, double y, const std::optional<MonitorRect>& target);

// Whether the front-most window under the point belongs to this process.
bool hits_own_window(platform::Services& services, Point at);

// What `inject` reads and where it posts: the surroundings of one event, like a command's context.
struct InputContext {
  platform::Services& services;   // the system's displays, windows and permissions
  platform::EventPoster& poster;  // where its events go
  InputSession& session;
  const InputTarget& target;
  // The session generation the event arrived in, when it waited in a queue: it posts nothing once that
  // generation has ended. Otherwise the current one.
  std::optional<std::uint64_t> generation = std::nullopt;
};

// Posts one event. Nothing is posted while no monitor is shared (the event is answered as done), except
// the release of a key or button still held; nor without the accessibility permission where macOS's
// permission model applies (the first event of a burst answers the event source's error text); nor keys
// and text while secure keyboard entry is on (the first of a burst answers kSecureInputError).
Status inject(const InputContext& with, const RemoteInputEvent& event);

// The key or button that the event of an inject_input argument text lets go of ("button:0",
// "key:ShiftLeft"), or nothing when it is no release.
std::optional<std::string> release_of(std::string_view args_json);

// Lets go of everything still held, newest first, and starts the next session afresh. For the teardown
// (`stop_stream`, the end of the program).
void end_input_session(platform::EventPoster& poster, InputSession& session);

}  // namespace vistelo::input
