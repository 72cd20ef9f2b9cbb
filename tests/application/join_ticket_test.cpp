#include "application/join_ticket.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace vistelo {
namespace {

const std::string k20 = "abcdefghijklmnopqrst";  // 20 bytes

TEST(TicketFromUrl, Table) {
  struct Case {
    std::string url;
    std::optional<std::string> ticket;
  };
  const Case cases[] = {
      {"vistelo://join?t=" + k20, k20},
      {"vistelo://join?t=" + k20.substr(0, 19), std::nullopt},
      {"vistelo://join?a=1&t=short&t=&t=" + k20, k20},
      {"vistelo://join?T=" + k20, std::nullopt},
      {"vistelo://join?at=" + k20, std::nullopt},
      {"vistelo://join/t=" + k20, std::nullopt},
      {"vistelo://join", std::nullopt},
      {"vistelo://join?t=ab%2Bcd+ef" + k20, "ab+cd ef" + k20},
      {"vistelo://join?t=" + k20 + "%zz%4", k20 + "%zz%4"},
      {"vistelo://join?t=" + k20 + "%", k20 + "%"},
      {"vistelo://join?t=" + k20 + "%4", k20 + "%4"},
      {"vistelo://join?t=" + k20 + "#frag", k20 + "#frag"},
      {"vistelo://join?x=1&&t=" + k20 + "&y=2", k20},
      {"x?y?t=" + k20, std::nullopt},
      {"x?t=" + k20 + "?more", k20 + "?more"},
      // 18 ASCII bytes and one two-byte character make 20 bytes.
      {"vistelo://join?t=abcdefghijklmnopqr%C3%A9", "abcdefghijklmnopqr\xC3\xA9"},
      // Invalid UTF-8 becomes U+FFFD (3 bytes), which can make a short value long enough.
      {"vistelo://join?t=abcdefghijklmnopq%FF", "abcdefghijklmnopq\xEF\xBF\xBD"},
      {"vistelo://join?t=abcdefghijklmnop%FF", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ticket_from_url(c.url), c.ticket) << c.url;
}

TEST(ApplyJoinUrls, StoresTheFirstTicketBeforeTelling) {
  JoinTicket slot;
  std::vector<std::string> order;
  JoinUrlHooks hooks{[&] {
                       order.push_back("emit");
                       // The page answering the event finds the ticket.
                       EXPECT_EQ(slot.take(), std::optional<std::string>("first-ticket-0123456789"));
                     },
                     [&] { order.push_back("show"); }};
  apply_join_urls(slot, {"vistelo://a", "vistelo://j?t=first-ticket-0123456789", "vistelo://j?t=second-ticket-0123456789"},
                  hooks);
  EXPECT_EQ(order, (std::vector<std::string>{"emit", "show"}));
}

TEST(ApplyJoinUrls, WithoutTicketStillShowsMain) {
  JoinTicket slot;
  slot.store("pending-ticket-0123456789");
  int emitted = 0, shown = 0;
  apply_join_urls(slot, {"vistelo://join?t=short"}, {[&] { ++emitted; }, [&] { ++shown; }});
  EXPECT_EQ(emitted, 0);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(slot.take(), std::optional<std::string>("pending-ticket-0123456789"));
}

TEST(UrlNotification, OnlyArraysOfAbsoluteUrls) {
  EXPECT_EQ(parse_url_notification(R"(["vistelo://join?t=x","https://a.b/c","https://[::1]:8443/x","file:///tmp"])"),
            (std::vector<std::string>{"vistelo://join?t=x", "https://a.b/c", "https://[::1]:8443/x", "file:///tmp"}));
  EXPECT_EQ(parse_url_notification("[]"), std::vector<std::string>{});
  for (const char* bad : {R"("vistelo://x")", R"(["vistelo://x", 3])", R"(["relative/path"])", R"(["vistelo://x", "no scheme"])",
                          "not json", R"({"urls":[]})", R"(["1abc:x"])", R"(["vistelo://x"] [])"})
    EXPECT_EQ(parse_url_notification(bad), std::nullopt) << bad;
  // Read whole: nothing may follow the array, a raw NUL byte included.
  EXPECT_EQ(parse_url_notification(std::string(R"(["vistelo://x"])") + '\0' + "junk"), std::nullopt);
}

// Each URL arrives as a standard parser serialises it, so the ticket reads the same as from a link the
// system had already encoded.
TEST(UrlNotification, UrlsAsAStandardParserGivesThem) {
  struct Case {
    std::string url;
    std::optional<std::string> text;  // the URL handed on, or none: the notification is ignored
  };
  const Case cases[] = {
      {"vistelo://join?t=" + k20 + " x", "vistelo://join?t=" + k20 + "%20x"},
      {" \t VISTELO://join?t=a\tb\nc" + k20 + " \r\n", "vistelo://join?t=abc" + k20},
      {"vistelo://join?t=\"<ü>\"'" + k20, "vistelo://join?t=%22%3C%C3%BC%3E%22'" + k20},
      {std::string("vistelo://join?t=x\0y", 20) + k20, "vistelo://join?t=x%00y" + k20},
      {"vistelo://join?t=%zz%4 " + k20, "vistelo://join?t=%zz%4%20" + k20},
      {"vistelo:join?t=" + k20 + "#a b", "vistelo:join?t=" + k20 + "#a%20b"},
      {"HTTPS://User:P w@Ex.Example:443\\a b?c d'e#f`g", "https://User:P%20w@ex.example/a%20b?c%20d%27e#f%60g"},
      {"http://ex.example:0080", "http://ex.example/"},
      {"ws://ex.example:8080/ws", "ws://ex.example:8080/ws"},
      {"file:/docs/x y", "file:///docs/x%20y"},
      {"file://srv/share", "file://srv/share"},
      {"http://ex ample/", std::nullopt},
      // A web host is a domain: escapes in it are undone before its characters are checked.
      {"https://a+b.example/", "https://a+b.example/"},
      {"http://onavitiste%7c/", std::nullopt},
      {"https://ex%2Eexample/", "https://ex.example/"},
      {"https://\xC3\xA9x.example/", std::nullopt},
      {"https://55\",\"http5/", "https://55\",\"http5/"},
      {"vistelo://jo in?t=" + k20, std::nullopt},
      {"  ", std::nullopt},
      {"\t:x", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_url_notification(nlohmann::json::array({c.url}).dump());
    EXPECT_EQ(got, c.text ? std::optional(std::vector<std::string>{*c.text}) : std::nullopt) << c.url;
  }
  // The ticket's own rules still hold on what arrives.
  EXPECT_EQ(first_ticket(*parse_url_notification(nlohmann::json::array({"vistelo://join?t=" + k20 + " x"}).dump())),
            k20 + " x");
  EXPECT_EQ(first_ticket(*parse_url_notification(R"(["vistelo://join?t=short  x"])")), std::nullopt);
}

}  // namespace
}  // namespace vistelo
