// Links a page hands to the system opener: only web links with a host, mail and phone targets, and
// always in the parser's encoded form, never the page's own text.
#include <QUrl>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/pages.h"

namespace vistelo::shell {
namespace {

TEST(OpenerTarget, OnlyCheckedLinksInTheirEncodedForm) {
  struct Case {
    const char* text;  // as the bridge's openUrl gets it
    std::optional<std::string> target;
  };
  const Case cases[] = {
      {"https://x.example/setup.dmg", "https://x.example/setup.dmg"},
      {"HTTPS://X.Example:8443/a?b=c#d", "https://x.example:8443/a?b=c#d"},
      {"https://x.example/설치?이름=값", "https://x.example/%EC%84%A4%EC%B9%98?%EC%9D%B4%EB%A6%84=%EA%B0%92"},
      {"https://例え.jp/", "https://xn--r8jz45g.jp/"},
      {"http://[::1]:8080/", "http://[::1]:8080/"},
      {"mailto:help@x.example", "mailto:help@x.example"},
      {"tel:+82-2-1234", "tel:+82-2-1234"},
      // Without a host a web link is something else to whoever reads it next.
      {"http:file:///etc/passwd", std::nullopt},
      {"https:x.example", std::nullopt},
      {"http://", std::nullopt},
      {"https:///path", std::nullopt},
      {"mailto:", std::nullopt},
      {"mailto://x.example/evil", std::nullopt},
      {"tel:", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"vistelo://join?t=0123456789abcdefghij", std::nullopt},
      {"x-apple.systempreferences:com.apple.preference.security", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"https://x.example/a b", std::nullopt},
      {" https://x.example/", std::nullopt},
      {"https://x.example:99999/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // The bridge parses strictly, as here; links from the web view come already parsed.
    EXPECT_EQ(opener_target(QUrl(QString::fromUtf8(c.text), QUrl::StrictMode)), c.target) << c.text;
    EXPECT_EQ(is_openable(QUrl(QString::fromUtf8(c.text), QUrl::StrictMode)), c.target.has_value()) << c.text;
  }
}

}  // namespace
}  // namespace vistelo::shell
