#include "shell/app_context.h"
#include "shell/native_window.h"

#include <gtest/gtest.h>

#include <string>

namespace vistelo::shell {
namespace {

TEST(ContentPolicy, ConnectSourcesOfTheBuildSettingsOnly) {
  EXPECT_EQ(content_policy("wss://signal.vistelo.com/ws", "https://update.vistelo.com"),
            "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost wss://signal.vistelo.com "
            "https://signal.vistelo.com wss://update.vistelo.com https://update.vistelo.com; img-src 'self' data: "
            "blob:; style-src 'self' 'unsafe-inline' 'nonce-__CSP_NONCE__'; script-src 'self'; font-src 'self' data:");
  // A build pointed at the service admits no loopback server; the default build names its own.
  for (const char* local : {"127.0.0.1", "localhost:", ":43128", ":43127"})
    EXPECT_EQ(content_policy("wss://signal.vistelo.com/ws", "https://update.vistelo.com").find(local),
              std::string::npos)
        << local;
  const auto dev = content_policy("ws://127.0.0.1:43128/ws", "http://127.0.0.1:43127");
  EXPECT_NE(dev.find("connect-src 'self' ipc: http://ipc.localhost wss://127.0.0.1:43128 https://127.0.0.1:43128 "
                     "ws://127.0.0.1:43128 wss://127.0.0.1:43127 https://127.0.0.1:43127 http://127.0.0.1:43127;"),
            std::string::npos)
      << dev;
  EXPECT_EQ(dev.find("localhost:"), std::string::npos) << dev;
}

TEST(ContentPolicy, TheFrameSocketIsAdmittedToConnectOnly) {
  const std::string policy = "default-src 'self'; connect-src 'self' wss://s.example; script-src 'self'";
  struct Case {
    std::string policy;
    std::string origin;
    std::string expected;
  } cases[] = {
      {policy, "ws://127.0.0.1:41234",
       "default-src 'self'; connect-src 'self' wss://s.example ws://127.0.0.1:41234; script-src 'self'"},
      {"connect-src 'self'", "ws://127.0.0.1:41234", "connect-src 'self' ws://127.0.0.1:41234"},
      {policy, "", policy},
      {"default-src 'self'", "ws://127.0.0.1:41234", "default-src 'self'"},
  };
  for (const auto& c : cases) EXPECT_EQ(admit_connect_origin(c.policy, c.origin), c.expected) << c.policy;
}

TEST(ConnectOrigins, HostOnlyWithPortAndNoPath) {
  using V = std::vector<std::string>;
  EXPECT_EQ(connect_origins("WSS://Signal.Example:8443/ws?x=1"), (V{"wss://signal.example:8443",
                                                                    "https://signal.example:8443"}));
  EXPECT_EQ(connect_origins("http://10.0.0.5:43127"), (V{"wss://10.0.0.5:43127", "https://10.0.0.5:43127",
                                                         "http://10.0.0.5:43127"}));
  EXPECT_EQ(connect_origins("not a url"), V{});
  EXPECT_EQ(connect_origins("ws:///path"), V{});
}

TEST(PrepareHtml, PolicyFirstInHeadAndEveryNonceFilled) {
  const std::string policy = "style-src 'nonce-__CSP_NONCE__'";
  struct Case {
    const char* html;
    const char* expected;
  };
  const Case cases[] = {
      {"<!doctype html><html><head><title>t</title><style nonce=\"__CSP_NONCE__\"></style></head></html>",
       "<!doctype html><html><head><meta http-equiv=\"Content-Security-Policy\" content=\"style-src "
       "'nonce-N1'\"><title>t</title><style nonce=\"N1\"></style></head></html>"},
      {"<HTML lang=ko><HEAD data-x=1><script src=/a.js></script></HEAD>",
       "<HTML lang=ko><HEAD data-x=1><meta http-equiv=\"Content-Security-Policy\" content=\"style-src "
       "'nonce-N1'\"><script src=/a.js></script></HEAD>"},
      // <header> is not <head>; without a head the policy follows <html>.
      {"<html><body><header>x</header></body></html>",
       "<html><meta http-equiv=\"Content-Security-Policy\" content=\"style-src 'nonce-N1'\"><body><header>x</header>"
       "</body></html>"},
      {"plain", "<meta http-equiv=\"Content-Security-Policy\" content=\"style-src 'nonce-N1'\">plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(prepare_html(c.html, policy, "N1"), c.expected) << c.html;
}

TEST(PageStore, ServesStoredFilesAndTheMainPageForAnythingElse) {
  const auto context = build_app_context();
  const auto main = context.pages.serve("/index.html");
  EXPECT_EQ(main.mime, "text/html");
  EXPECT_NE(main.body.find("test-main-page"), std::string::npos);
  for (const char* path : {"/", "/nope.html", "/assets/missing.js", "", "/index.html/.."}) {
    const auto page = context.pages.serve(path);
    EXPECT_EQ(page.mime, "text/html") << path;
    EXPECT_EQ(page.body, main.body) << path;
  }
  const auto script = context.pages.serve("/assets/probe.js");
  EXPECT_EQ(script.mime, "text/javascript");
  EXPECT_NE(script.body.find("window.probe"), std::string::npos);
}

TEST(AppContext, WindowsOfTheConfiguration) {
  const auto context = build_app_context();
  ASSERT_EQ(context.windows.size(), 3u);
  const auto* main = context.definition("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->page, "index.html");
  EXPECT_EQ(main->title, "Vistelo — 고객 에이전트");
  EXPECT_EQ(main->width, 420);
  EXPECT_EQ(main->height, 640);
  EXPECT_TRUE(main->visible && main->focused && main->resizable && main->decorations);
  const auto* overlay = context.definition("overlay");
  ASSERT_NE(overlay, nullptr);
  EXPECT_TRUE(overlay->transparent && overlay->always_on_top && overlay->skip_taskbar && overlay->click_through &&
              overlay->content_protected);
  EXPECT_FALSE(overlay->visible || overlay->decorations || overlay->resizable);
  const auto* toast = context.definition("chat-toast");
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->width, 360);
  EXPECT_EQ(toast->height, 128);
  EXPECT_TRUE(toast->always_on_top && toast->skip_taskbar);
  EXPECT_FALSE(toast->transparent || toast->click_through || toast->visible);
  EXPECT_EQ(context.definition("other"), nullptr);
  // The platform's own name for the update check: "windows" from the X11 build, "macos" from the Mac's.
  EXPECT_EQ(context.page_config,
            R"({"signalingUrl":"ws://127.0.0.1:43128/ws","updateBaseUrl":"http://127.0.0.1:43127","platform":")" +
                std::string(page_platform()) + R"("})");
  EXPECT_TRUE(page_platform() == "windows" || page_platform() == "macos") << page_platform();
}

}  // namespace
}  // namespace vistelo::shell
