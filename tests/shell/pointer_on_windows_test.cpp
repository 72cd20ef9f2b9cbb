#include "shell/pointer_on_windows.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <memory>
#include <vector>

namespace vistelo::shell {
namespace {

// The answer follows the windows' enter and leave: on while the pointer is over any watched window,
// told once per change; a window that hides or goes away under the pointer no longer counts.
TEST(PointerOnWindows, FollowsEnterAndLeaveOfEveryWatchedWindow) {
  std::vector<bool> told;
  PointerOnWindows pointer([&](bool on) { told.push_back(on); });
  QObject main_window, toast;
  auto chat = std::make_unique<QObject>();
  QObject unwatched;
  pointer.watch(main_window);
  pointer.watch(toast);
  pointer.watch(*chat);

  const auto send = [](QObject& to, QEvent::Type type) {
    QEvent event(type);
    QCoreApplication::sendEvent(&to, &event);
  };
  struct Step {
    QObject* window;
    QEvent::Type type;
    bool on_after;
  };
  const Step steps[] = {
      {&unwatched, QEvent::Enter, false},   // not ours
      {&main_window, QEvent::Enter, true},
      {&toast, QEvent::Enter, true},        // overlapping windows: still on, nothing new told
      {&main_window, QEvent::Leave, true},  // still over the toast
      {&toast, QEvent::Hide, false},        // hidden under the pointer, with no leave
      {&toast, QEvent::Leave, false},       // a late leave changes nothing
      {chat.get(), QEvent::Enter, true},
      {&main_window, QEvent::Resize, true},  // other events leave it as it is
  };
  for (const auto& s : steps) {
    send(*s.window, s.type);
    EXPECT_EQ(pointer.on_any(), s.on_after) << "after event " << static_cast<int>(s.type);
  }
  chat.reset();  // destroyed under the pointer
  EXPECT_FALSE(pointer.on_any());
  EXPECT_EQ(told, (std::vector<bool>{true, false, true, false}));
}

}  // namespace
}  // namespace vistelo::shell
