// Every window of the configuration, as what its Qt window does for the customer.
#include "shell/window_traits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "shell/app_context.h"

namespace vistelo::shell {
namespace {

// What a window does, read off the flags and attributes its Qt window gets.
struct Behaviour {
  bool takes_clicks;      // clicks land on it, not on what lies below
  bool activates;         // showing it takes the focus from the customer's application
  bool on_top;
  bool in_taskbar;        // and in the task switcher
  bool framed;            // a title bar the customer can grab
  bool casts_shadow;
  bool transparent_page;  // what the page leaves unpainted shows the desktop
  bool fixed_size;
  bool shown_at_start;
  friend bool operator==(const Behaviour&, const Behaviour&) = default;
};

void PrintTo(const Behaviour& b, std::ostream* os) {
  *os << "clicks " << b.takes_clicks << ", activates " << b.activates << ", on top " << b.on_top << ", taskbar "
      << b.in_taskbar << ", framed " << b.framed << ", shadow " << b.casts_shadow << ", transparent "
      << b.transparent_page << ", fixed " << b.fixed_size << ", shown " << b.shown_at_start;
}

TEST(WindowTraits, EachWindowDoesWhatItsRoleNeeds) {
  using F = Qt::WindowType;
  using A = Qt::WidgetAttribute;
  const std::pair<const char*, Behaviour> windows[] = {
      {"main", {true, true, false, true, true, true, false, false, true}},
      // Over the shared monitor: the supporter's strokes on it, every click through to what is below.
      {"overlay", {false, false, true, false, false, false, true, true, false}},
      {"chat-toast", {true, false, true, false, false, true, false, true, false}},
  };
  const auto context = build_app_context();
  ASSERT_EQ(context.windows.size(), std::size(windows));
  for (const auto& [label, wanted] : windows) {
    SCOPED_TRACE(label);
    const auto* def = context.definition(label);
    ASSERT_NE(def, nullptr);
    const auto traits = window_traits(*def);
    const auto has = [&](A a) {
      return std::find(traits.attributes.begin(), traits.attributes.end(), a) != traits.attributes.end();
    };
    const bool tool = (traits.flags & F::WindowType_Mask) == F::Tool;
    // Qt's input transparency is two settings, the window's and the widget's: one without the other
    // still takes clicks on some systems, or on the page.
    EXPECT_EQ(traits.flags.testFlag(F::WindowTransparentForInput), has(A::WA_TransparentForMouseEvents));
    const Behaviour got{
        .takes_clicks = !traits.flags.testFlag(F::WindowTransparentForInput),
        .activates = !has(A::WA_ShowWithoutActivating) && traits.focus_at_start,
        .on_top = traits.flags.testFlag(F::WindowStaysOnTopHint),
        .in_taskbar = !tool,
        .framed = traits.flags.testFlag(F::WindowTitleHint) && !traits.flags.testFlag(F::FramelessWindowHint),
        .casts_shadow = !traits.flags.testFlag(F::NoDropShadowWindowHint),
        .transparent_page = traits.transparent_page && has(A::WA_TranslucentBackground),
        .fixed_size = traits.fixed_size,
        .shown_at_start = traits.show_at_start,
    };
    EXPECT_EQ(got, wanted);
    // A window off the taskbar must not vanish while another application is in front (macOS hides tool
    // windows then); a window that covers a monitor must not be moved aside by the window manager.
    EXPECT_TRUE(!tool || has(A::WA_MacAlwaysShowToolWindow));
    EXPECT_TRUE(wanted.takes_clicks || traits.flags.testFlag(F::X11BypassWindowManagerHint));
    // Every window keeps the close button the system offers, framed or not.
    EXPECT_TRUE(traits.flags.testFlag(F::WindowCloseButtonHint));
  }
}

}  // namespace
}  // namespace vistelo::shell
