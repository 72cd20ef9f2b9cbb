// Every window of the configuration, as the flags and attributes its Qt window gets.
#include "shell/window_traits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "shell/app_context.h"

namespace vistelo::shell {
namespace {

TEST(WindowTraits, EachWindowOfTheTable) {
  using F = Qt::WindowType;
  using A = Qt::WidgetAttribute;
  const Qt::WindowFlags buttons = F::WindowMinMaxButtonsHint | F::WindowCloseButtonHint;
  struct Case {
    const char* label;
    Qt::WindowFlags flags;
    std::vector<A> attributes;
    bool fixed_size, transparent_page, shown, focused;
  };
  const Case cases[] = {
      {"main", F::Window | buttons | F::WindowTitleHint | F::WindowSystemMenuHint, {}, false, false, true, true},
      // No shadow: on macOS a transparent full-monitor window would otherwise cast one, strokes with it.
      {"overlay",
       F::Tool | buttons | F::FramelessWindowHint | F::WindowStaysOnTopHint | F::NoDropShadowWindowHint |
           F::WindowTransparentForInput | F::X11BypassWindowManagerHint,
       {A::WA_TransparentForMouseEvents, A::WA_MacAlwaysShowToolWindow, A::WA_ShowWithoutActivating,
        A::WA_TranslucentBackground},
       true, true, false, false},
      {"chat-toast", F::Tool | buttons | F::FramelessWindowHint | F::WindowStaysOnTopHint,
       {A::WA_MacAlwaysShowToolWindow, A::WA_ShowWithoutActivating}, true, false, false, false},
  };
  const auto context = build_app_context();
  ASSERT_EQ(context.windows.size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto* def = context.definition(c.label);
    ASSERT_NE(def, nullptr);
    const auto traits = window_traits(*def);
    EXPECT_EQ(traits.flags, c.flags) << std::hex << traits.flags.toInt() << " != " << c.flags.toInt();
    auto got = traits.attributes;
    auto want = c.attributes;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    EXPECT_EQ(traits.fixed_size, c.fixed_size);
    EXPECT_EQ(traits.transparent_page, c.transparent_page);
    EXPECT_EQ(traits.show_at_start, c.shown);
    EXPECT_EQ(traits.focus_at_start, c.focused);
  }
}

}  // namespace
}  // namespace vistelo::shell
