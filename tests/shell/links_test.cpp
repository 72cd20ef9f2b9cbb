// Deep links as the shell receives them: file-open events (every link on macOS), the launch arguments
// and the later-opening notification.
#include <QCoreApplication>
#include <QFileOpenEvent>
#include <QGuiApplication>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "application/join_ticket.h"
#include "shell/link_events.h"
#include "shell/single_instance.h"

namespace vistelo::shell {
namespace {

constexpr char kTicketA[] = "ticket-a-0123456789abcdef";
constexpr char kTicketB[] = "ticket-b-0123456789abcdef";

std::string link(const char* ticket) { return std::string("vistelo://join?t=") + ticket; }

// Until startup is over a link is the launch's: stored for the page's first take, nothing else. The
// application becoming active ends startup; from then on each link tells the pages and shows main.
TEST(LinkEvents, LaunchLinksBeforeStartupNotificationsAfter) {
  JoinTicket slot;
  int emitted = 0, shown = 0;
  LinkEvents links(slot, {[&] { ++emitted; }, [&] { ++shown; }});
  QCoreApplication::instance()->installEventFilter(&links);

  struct Step {
    const char* what;
    std::optional<std::string> url;  // a file-open event; none: the application becomes active
    bool handled;                    // the event stops at the filter
    std::optional<std::string> ticket;
    int emitted, shown;
  };
  const Step steps[] = {
      {"launch link", link(kTicketA), true, kTicketA, 0, 0},
      {"second link while starting replaces the first", link(kTicketB), true, kTicketB, 0, 0},
      {"launch link without ticket", "vistelo://join", true, std::nullopt, 0, 0},
      {"a file is not a link", "file:///srv/x?t=0123456789abcdefghij", false, std::nullopt, 0, 0},
      {"active", std::nullopt, false, std::nullopt, 0, 0},
      {"later link", link(kTicketA), true, kTicketA, 1, 1},
      {"later link without ticket still shows main", "vistelo://join", true, std::nullopt, 1, 2},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    bool handled = false;
    if (step.url) {
      QFileOpenEvent event(QUrl(QString::fromStdString(*step.url)));
      handled = QCoreApplication::sendEvent(QCoreApplication::instance(), &event);
    } else {
      QApplicationStateChangeEvent event(Qt::ApplicationActive);
      QCoreApplication::sendEvent(QCoreApplication::instance(), &event);
      EXPECT_FALSE(links.starting());
    }
    EXPECT_EQ(handled, step.handled);
    EXPECT_EQ(slot.take(), step.ticket);
    EXPECT_EQ(emitted, step.emitted);
    EXPECT_EQ(shown, step.shown);
  }
  QCoreApplication::instance()->removeEventFilter(&links);
}

// URLs that were mishandled: a notification must consist of URLs a URL parser takes, and a link reads
// the same whether it launched the agent or came later; a launch link is read leniently and keeps its
// ticket.
TEST(Links, BadUrls) {
  struct Case {
    const char* url;
    std::optional<std::string> launch_ticket;  // from the launch arguments
    bool notified;                             // a notification holding only this URL is applied
  };
  const Case cases[] = {
      {"http://", std::nullopt, false},
      {"https://[::1", std::nullopt, false},
      {"https://[zz::1]/", std::nullopt, false},
      {"http://a:99999", std::nullopt, false},
      {"http://a:65536/", std::nullopt, false},
      {"http://a:x/", std::nullopt, false},
      {"vistelo://join?t=ab%zz-0123456789abcdef", "ab%zz-0123456789abcdef", true},
      {"vistelo://join?t=0123456789abcdefghij%4", "0123456789abcdefghij%4", true},
      {"vistelo://join?t=two words 0123456789abcdef", "two words 0123456789abcdef", true},
      {"vistelo://join?t=0123456789abcdefghij x", "0123456789abcdefghij x", true},
      {"vistelo://join?t=\"<quoted>\"-0123456789abcdef", "\"<quoted>\"-0123456789abcdef", true},
      {"vistelo://join?t=한글-0123456789abcdef#끝", "한글-0123456789abcdef#끝", true},
      {"vistelo://jo in?t=0123456789abcdefghij", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    std::string program = "vistelo-agent";
    std::string arg = c.url;
    char* argv[] = {program.data(), arg.data(), nullptr};
    EXPECT_EQ(first_ticket(launch_urls(2, argv)), c.launch_ticket);
    const std::string payload = nlohmann::json(std::vector<std::string>{c.url}).dump();
    const auto notified = parse_url_notification(payload);
    ASSERT_EQ(notified.has_value(), c.notified);
    if (notified) {
      EXPECT_EQ(first_ticket(*notified), c.launch_ticket);
    }
  }
}

}  // namespace
}  // namespace vistelo::shell

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
