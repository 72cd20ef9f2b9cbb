// The real shell under a private Xvfb: pages, bridge, channels, window placement read back from the X
// server, click-through, deep-link hand-over, exit status and timers of a minimised window.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <mutex>
#include <cstdio>
#include <cstdlib>

#include <signal.h>

#include "harness.h"

// Xlib last: its macros clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace vistelo::shell_test {
namespace {

using nlohmann::json;

XServer* g_x = nullptr;

class XEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_x = new XServer();
    ASSERT_TRUE(g_x->start()) << "Xvfb did not start";
  }
  void TearDown() override {
    g_x->stop();
    delete g_x;
    remove_temp_dirs();
  }
};

// Windows of an agent that is ending vanish between the tree walk and the property read; Xlib's own
// handler would end the whole test program for that. Other errors still go to it.
XErrorHandler g_xlib_handler = nullptr;
int ignore_vanished_windows(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow) return 0;
  return g_xlib_handler != nullptr ? g_xlib_handler(display, error) : 0;
}

// An X client of the test's own: finds the agent's windows and plays the part of a window manager.
class XClient {
 public:
  XClient() : display_(XOpenDisplay(g_x->display().c_str())) {
    static const bool installed = [] {
      g_xlib_handler = XSetErrorHandler(ignore_vanished_windows);
      return true;
    }();
    (void)installed;
  }
  ~XClient() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Display* display() const { return display_; }

  std::string title(Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long rest = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(display_, w, XInternAtom(display_, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(display_, "UTF8_STRING", False), &type, &format, &count, &rest,
                           &data) == Success &&
        data != nullptr) {
      out.assign(reinterpret_cast<char*>(data), count);
      XFree(data);
    }
    return out;
  }

  std::vector<long> cardinals(Window w, const char* property) {
    std::vector<long> out;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long rest = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, w, XInternAtom(display_, property, False), 0, 16, False, XA_CARDINAL, &type,
                           &format, &count, &rest, &data) == Success &&
        data != nullptr) {
      const auto* values = reinterpret_cast<const long*>(data);
      out.assign(values, values + count);
      XFree(data);
    }
    return out;
  }

  // The top-level window with that title (of that process, when given); waits for it to appear.
  std::optional<Window> find(const std::string& wanted, int timeout_ms = 10000, long owner = -1,
                             long not_owner = -1) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      Window root = 0;
      Window parent = 0;
      Window* children = nullptr;
      unsigned count = 0;
      std::optional<Window> found;
      if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) != 0) {
        for (unsigned i = 0; i < count && !found; ++i) {
          if (title(children[i]) != wanted) continue;
          const auto pids = cardinals(children[i], "_NET_WM_PID");
          const long pid = pids.empty() ? -1 : pids.front();
          if ((owner == -1 || pid == owner) && (not_owner == -1 || pid != not_owner)) found = children[i];
        }
        if (children != nullptr) XFree(children);
      }
      if (found) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

  // The names of an atom-list property (_NET_WM_STATE).
  std::vector<std::string> atoms(Window w, const char* property) {
    std::vector<std::string> out;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long rest = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, w, XInternAtom(display_, property, False), 0, 1024, False, XA_ATOM, &type, &format,
                           &count, &rest, &data) == Success &&
        data != nullptr) {
      const auto* values = reinterpret_cast<const Atom*>(data);
      for (unsigned long i = 0; i < count; ++i) {
        char* name = XGetAtomName(display_, values[i]);
        out.emplace_back(name);
        XFree(name);
      }
      XFree(data);
    }
    return out;
  }

  XWindowAttributes attributes(Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(display_, w, &a);
    return a;
  }

  // Waits until the window is viewable at the given rectangle.
  bool wait_geometry(Window w, int x, int y, int width, int height, int timeout_ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      const auto a = attributes(w);
      if (a.map_state == IsViewable && a.x == x && a.y == y && a.width == width && a.height == height) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  Display* display_;
};

std::string ticket_url(const std::string& ticket) { return "vistelo://join?t=" + ticket; }

class SharedAgent : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    runtime_ = new std::string(make_temp_dir("run"));
    agent_ = new Agent(*g_x, VISTELO_TEST_AGENT, *runtime_);
  }
  static void TearDownTestSuite() {
    delete agent_;
    delete runtime_;
  }
  static json eval(const std::string& page, const std::string& expr) {
    const auto out = agent_->eval(page, expr);
    EXPECT_TRUE(out.has_value()) << expr;
    return out ? json::parse(*out) : json();
  }
  static Agent* agent_;
  static std::string* runtime_;
};
Agent* SharedAgent::agent_ = nullptr;
std::string* SharedAgent::runtime_ = nullptr;

TEST(RealAgent, StartsAndServesTheMainPageWithItsPolicy) {
  Agent agent(*g_x, VISTELO_AGENT, make_temp_dir("real"));
  // A page still being replaced can answer first: wait for the served document itself.
  const auto out = agent.eval("index.html",
                              "new Promise(r => { const f = () => location.protocol === 'vistelo-app:' && "
                              "document.readyState === 'complete' && document.title ? "
                              "r({title: document.title, csp: document.querySelector("
                              "'meta[http-equiv=\"Content-Security-Policy\"]')?.content}) : setTimeout(f, 20); f(); })",
                              true);
  ASSERT_TRUE(out.has_value());
  const auto page = json::parse(*out);
  EXPECT_EQ(page["title"], "Vistelo Agent");
  const std::string csp = page["csp"].get<std::string>();
  EXPECT_NE(csp.find("default-src 'self'"), std::string::npos) << csp;
  EXPECT_NE(csp.find("connect-src 'self' ipc: http://ipc.localhost "), std::string::npos) << csp;
  // The default build names the loopback dev server, so its policy admits it (and nothing else on loopback).
  EXPECT_NE(csp.find(" ws://127.0.0.1:43128 "), std::string::npos) << csp;
  EXPECT_NE(csp.find(" http://127.0.0.1:43127;"), std::string::npos) << csp;
  EXPECT_EQ(csp.find("localhost:"), std::string::npos) << csp;
  EXPECT_NE(csp.find("script-src 'self'"), std::string::npos) << csp;
}

TEST_F(SharedAgent, InvokeRoundTripErrorsPropertiesAndEvents) {
  const auto r = eval("index.html", R"JS((async () => {
      const out = {};
      out.ticket = await invoke("take_join_ticket");
      out.unknown = await invoke("get_monitor").catch(e => e.message);
      out.badArgs = await invoke("show_overlay", {monitorId: -1}).catch(e => e.message);
      out.label = bridge.label;
      out.version = bridge.appVersion;
      out.config = JSON.parse(bridge.config);
      bridge.emitTo("main", "ping", JSON.stringify({n: 1}));
      await until(() => probe.events.some(e => e.name === "ping"));
      out.event = probe.events.find(e => e.name === "ping");
      return out;
    })())JS");
  EXPECT_EQ(r["ticket"], nullptr);
  EXPECT_EQ(r["unknown"], "Command get_monitor not found");
  EXPECT_EQ(r["badArgs"].get<std::string>().rfind("invalid args `monitorId` for command `show_overlay`", 0), 0u)
      << r["badArgs"];
  EXPECT_EQ(r["label"], "main");
  EXPECT_EQ(r["version"], "0.5.5");
  EXPECT_EQ(r["config"]["signalingUrl"], "ws://127.0.0.1:43128/ws");
  EXPECT_EQ(r["config"]["updateBaseUrl"], "http://127.0.0.1:43127");
  EXPECT_EQ(r["config"]["platform"], "windows");
  EXPECT_EQ(r["event"]["payload"], json({{"n", 1}}));
}

TEST_F(SharedAgent, EventsReachOtherWindowsByLabel) {
  const auto r = eval("index.html", R"JS((async () => {
      await invoke("show_chat_toast", {text: "안녕하세요"});
      return true;
    })())JS");
  EXPECT_EQ(r, true);
  const auto toast = eval("toast.html", R"JS((async () => {
      await until(() => probe.events.some(e => e.name === "chat-toast"));
      return {label: bridge.label, event: probe.events.find(e => e.name === "chat-toast")};
    })())JS");
  EXPECT_EQ(toast["label"], "chat-toast");
  EXPECT_EQ(toast["event"]["payload"], "안녕하세요");
  XClient x;
  const auto window = x.find("Vistelo 채팅", 10000, agent_->pid());
  ASSERT_TRUE(window.has_value());
  // 16 and 48 points from the main display's edges: the primary monitor, 1440 x 900 at (0, 200).
  const auto main_display = eval("index.html", R"(invoke("test_main_display"))");
  const int left = main_display[0].get<int>();
  const int top = main_display[1].get<int>();
  const int w = main_display[2].get<int>();
  const int h = main_display[3].get<int>();
  EXPECT_TRUE(x.wait_geometry(*window, left + w - 376, top + h - 176, 360, 128)) << main_display.dump();
  const auto state = x.atoms(*window, "_NET_WM_STATE");
  for (const char* wanted : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
    EXPECT_NE(std::find(state.begin(), state.end(), wanted), state.end()) << wanted;
  ASSERT_TRUE(x.find("Vistelo — 새 채팅", 10000, agent_->pid()).has_value());
  eval("index.html", R"(invoke("hide_chat_toast"))");
  EXPECT_TRUE(x.find("Vistelo — 고객 에이전트", 10000, agent_->pid()).has_value());
}

TEST_F(SharedAgent, AChannelDeliversLargeMessagesInOrderUntilClosed) {
  const auto r = eval("index.html", R"JS((async () => {
      const sent = await invoke("test_send_frames", {channel: {__channel: 7}, count: 100, size: 98304});
      await until(() => (probe.channels[7]?.count ?? 0) >= 100, 30000);
      const c = probe.channels[7];
      bridge.closeChannel(7);
      const afterClose = await invoke("test_send_frames", {channel: {__channel: 7}, count: 3, size: 16});
      return {sent, count: c.count, inOrder: c.inOrder, patternOk: c.patternOk,
              allSizes: c.sizes.every(s => s === 98304), afterClose};
    })())JS");
  EXPECT_EQ(r["sent"], 100);
  EXPECT_EQ(r["count"], 100);
  EXPECT_EQ(r["inOrder"], true);
  EXPECT_EQ(r["patternOk"], true);
  EXPECT_EQ(r["allSizes"], true);
  EXPECT_EQ(r["afterClose"], 0);
}

// Xvfb has no GPU: the windows are composed in software, so no GL driver (nor the compiler Mesa's
// software driver brings, tens of MB) is loaded, and the programs the agent starts do not inherit the
// GL setting it made for itself.
TEST_F(SharedAgent, WithoutAGpuNoGlDriverIsLoadedAndChildrenInheritNoGlSetting) {
  ASSERT_EQ(eval("index.html", "true"), true);
  const auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string pid = std::to_string(agent_->pid());
  const std::string maps = read("/proc/" + pid + "/maps");
  ASSERT_FALSE(maps.empty());
  for (const char* driver : {"_dri.so", "libLLVM", "libGLX_mesa"}) EXPECT_EQ(maps.find(driver), std::string::npos) << driver;
  int children = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read(entry.path().string() + "/stat");
    const auto close = stat.rfind(") ");
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    long ppid = 0;
    fields >> state >> ppid;
    if (ppid != agent_->pid()) continue;
    ++children;
    EXPECT_EQ(read(entry.path().string() + "/environ").find("QT_XCB_GL_INTEGRATION="), std::string::npos)
        << entry.path();
  }
  EXPECT_GT(children, 0);
}

TEST_F(SharedAgent, UnknownPathsGetTheMainPageAndNoncesAreFresh) {
  const auto r = eval("index.html", R"JS((async () => {
      const get = (path) => new Promise((resolve, reject) => {
        const x = new XMLHttpRequest();
        x.open("GET", path);
        x.onload = () => resolve(x.responseText);
        x.onerror = reject;
        x.send();
      });
      const unknown = await get("/no/such/page.html");
      const a = await get("/overlay.html");
      const b = await get("/overlay.html");
      const nonce = (t) => (t.match(/<style nonce="([^"]+)"/) || [])[1];
      return {unknownIsMain: unknown.includes("test-main-page"), placeholderLeft: a.includes("__CSP_NONCE__"),
              na: nonce(a), nb: nonce(b), policyAdmits: a.includes("'nonce-" + nonce(a) + "'")};
    })())JS");
  EXPECT_EQ(r["unknownIsMain"], true);
  EXPECT_EQ(r["placeholderLeft"], false);
  ASSERT_TRUE(r["na"].is_string());
  EXPECT_NE(r["na"], r["nb"]);
  EXPECT_EQ(r["policyAdmits"], true);
}

TEST_F(SharedAgent, ShowOverlayCoversTheSecondMonitorAndLetsClicksThrough) {
  XClient x;
  ASSERT_NE(x.display(), nullptr);
  // A window of another program on the second monitor, under where the overlay will be.
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.event_mask = ButtonPressMask;
  const Window below = XCreateWindow(x.display(), DefaultRootWindow(x.display()), 1500, 100, 300, 300, 0,
                                     CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask,
                                     &attrs);
  XMapWindow(x.display(), below);
  XSync(x.display(), False);

  const auto monitors = eval("index.html", R"(invoke("get_monitors").catch(e => e.message))");
  std::optional<int> right;
  if (monitors.is_array()) {
    for (const auto& m : monitors)
      if (m["left"] == 1440) right = m["id"].get<int>();
    ASSERT_TRUE(right.has_value()) << monitors.dump();
    EXPECT_EQ(eval("index.html", "invoke('show_overlay', {monitorId: " + std::to_string(*right) + "})"), nullptr);
  } else {
    // A platform without monitor listing: the streamed monitor's rectangle places the overlay.
    std::printf("get_monitors: %s; placing by the input target\n", monitors.dump().c_str());
    EXPECT_EQ(eval("index.html", R"(invoke("test_set_input_target", {rect: {left: 1440, top: 0, width: 1920, height: 1080}})
                                        .then(() => invoke("show_overlay", {monitorId: 5})))"),
              nullptr);
  }

  const auto overlay = x.find("Vistelo 표시", 10000, agent_->pid());
  ASSERT_TRUE(overlay.has_value());
  EXPECT_TRUE(x.wait_geometry(*overlay, 1440, 0, 1920, 1080));
  EXPECT_TRUE(x.attributes(*overlay).override_redirect);
  const auto state = x.atoms(*overlay, "_NET_WM_STATE");
  EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_SKIP_TASKBAR"), state.end());

  // The overlay is stacked above our window and yet the click lands on our window.
  const auto [status, out] = run_capture({"xdotool", "mousemove", "--sync", "1600", "250", "click", "1"},
                                         {{"DISPLAY", g_x->display()}});
  ASSERT_EQ(status, 0) << out;
  bool pressed = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!pressed && std::chrono::steady_clock::now() < end) {
    XEvent event;
    while (XCheckWindowEvent(x.display(), below, ButtonPressMask, &event))
      if (event.type == ButtonPress) pressed = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(pressed);

  EXPECT_EQ(eval("index.html", "invoke('hide_overlay')"), nullptr);
  const auto cleared = eval("overlay.html", R"JS((async () => {
      await until(() => probe.events.some(e => e.name === "pen"));
      return probe.events.find(e => e.name === "pen").payload;
    })())JS");
  EXPECT_EQ(cleared, json({{"kind", "clear"}}));
  const auto end2 = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (x.attributes(*overlay).map_state == IsViewable && std::chrono::steady_clock::now() < end2)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(x.attributes(*overlay).map_state, IsViewable);
  XDestroyWindow(x.display(), below);
  XSync(x.display(), False);
}

TEST_F(SharedAgent, ASecondStartHandsItsTicketToTheRunningInstance) {
  const std::string ticket = "abcdefghijklmnopqrstuvwxyz-0123";
  Agent second(*g_x, VISTELO_TEST_AGENT, *runtime_, {ticket_url(ticket)}, false);
  EXPECT_EQ(second.wait(15000), std::optional<int>(0));
  const auto r = eval("index.html", R"JS((async () => {
      await until(() => probe.events.some(e => e.name === "join-ticket"));
      const first = await invoke("take_join_ticket");
      const again = await invoke("take_join_ticket");
      return {payload: probe.events.find(e => e.name === "join-ticket").payload, first, again};
    })())JS");
  EXPECT_EQ(r["payload"], nullptr);
  EXPECT_EQ(r["first"], ticket);
  EXPECT_EQ(r["again"], nullptr);
}

TEST(OwnAgent, ALaunchUrlTicketWaitsForTheFirstTake) {
  const std::string ticket = "launch-ticket-0123456789";
  Agent agent(*g_x, VISTELO_TEST_AGENT, make_temp_dir("launch"), {"--ignored", ticket_url(ticket)});
  const auto out = agent.eval("index.html", "({first: probe.firstTicket, events: probe.events.length})");
  ASSERT_TRUE(out.has_value());
  const auto r = json::parse(*out);
  EXPECT_EQ(r["first"], ticket);
  EXPECT_EQ(r["events"], 0);
}

TEST(OwnAgent, ClosingMainEndsTheProcessWithStatusZero) {
  Agent agent(*g_x, VISTELO_TEST_AGENT, make_temp_dir("close"));
  ASSERT_TRUE(agent.eval("index.html", "true").has_value());
  XClient x;
  // The toast is up as well; closing main still ends everything.
  ASSERT_TRUE(agent.eval("index.html", "invoke('show_chat_toast', {text: 'x'})").has_value());
  const auto main = x.find("Vistelo — 새 채팅", 10000, agent.pid());
  ASSERT_TRUE(main.has_value());
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = *main;
  event.xclient.message_type = XInternAtom(x.display(), "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x.display(), "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(x.display(), *main, False, NoEventMask, &event);
  XSync(x.display(), False);
  EXPECT_EQ(agent.wait(15000), std::optional<int>(0));
}

TEST(OwnAgent, PagesStayHomeGetNoPermissionsAndLoseTheirChannelsOnReload) {
  // The system opener hands https links to the default handler; ours only writes them down.
  const std::string dir = make_temp_dir("caps");
  const std::string opened = dir + "/opened";
  const std::string browser = dir + "/browser";
  std::filesystem::create_directories(dir + "/config");
  std::filesystem::create_directories(dir + "/data/applications");
  std::ofstream(browser) << "#!/bin/sh\necho \"$1\" >> '" << opened << "'\n";
  std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
  std::ofstream(dir + "/config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=vistelo-test-browser.desktop\n";
  std::ofstream(dir + "/data/applications/vistelo-test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=test browser\nExec=" << browser
      << " %u\nMimeType=x-scheme-handler/https;\n";
  Agent agent(*g_x, VISTELO_TEST_AGENT, dir, {}, true,
              {{"XDG_CONFIG_HOME", dir + "/config"}, {"XDG_DATA_HOME", dir + "/data"}, {"XDG_CURRENT_DESKTOP", ""},
               {"DESKTOP_SESSION", ""}, {"BROWSER", ""}});
  const auto before = agent.eval("index.html", R"JS((async () => {
      const kept = await invoke("test_keep_channel", {channel: {__channel: 1}});
      const sent = await invoke("test_send_kept");
      await until(() => (probe.channels[1]?.count ?? 0) === 1);
      const notification = await Notification.requestPermission();
      const a = document.createElement("a");
      a.href = "https://example.invalid/elsewhere";
      document.body.appendChild(a);
      a.click();
      location.href = "http://127.0.0.1:9/elsewhere";
      await new Promise(r => setTimeout(r, 500));
      const refused = await new Promise(r => bridge.openUrl("file:///etc/passwd", r));
      const refusedHostless = await new Promise(r => bridge.openUrl("http:file:///etc/passwd", r));
      const openedByBridge = await new Promise(r => bridge.openUrl("https://example.invalid/opened", r));
      return {kept, sent, notification, refused, refusedHostless, openedByBridge, popup: window.open("https://example.invalid/popup") === null,
              url: location.href};
    })())JS");
  ASSERT_TRUE(before.has_value());
  const auto r = json::parse(*before);
  EXPECT_EQ(r["kept"], true);
  EXPECT_EQ(r["sent"], true);
  EXPECT_EQ(r["notification"], "denied");
  EXPECT_EQ(r["url"], "vistelo-app://local/index.html");
  EXPECT_NE(r["refused"], "");
  EXPECT_NE(r["refusedHostless"], "");
  EXPECT_EQ(r["openedByBridge"], "");
  std::string links;
  for (int i = 0; i < 50 && std::count(links.begin(), links.end(), '\n') < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream in(opened);
    links.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The link went out on its own thread, so the two may arrive in either order.
  EXPECT_NE(links.find("https://example.invalid/elsewhere\n"), std::string::npos) << links;
  EXPECT_NE(links.find("https://example.invalid/opened\n"), std::string::npos) << links;
  EXPECT_EQ(std::count(links.begin(), links.end(), '\n'), 2) << links;

  ASSERT_TRUE(agent.eval("index.html", "(location.reload(), true)", true).has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto after = agent.eval("index.html", R"JS(invoke("test_send_kept"))JS");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(json::parse(*after), false);
}

// The renderer processes among a process's descendants: the zygote's children, which keep its command
// line.
std::vector<pid_t> renderers_of(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // pid, parent
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2)
      parents.emplace_back(static_cast<pid_t>(std::stoi(name)), static_cast<pid_t>(parent));
  }
  const auto zygote = [](pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return cmdline.find("--type=zygote") != std::string::npos;
  };
  std::vector<pid_t> tree = {root};
  std::vector<pid_t> out;
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, parent] : parents) {
      if (parent != tree[i]) continue;
      tree.push_back(pid);
      if (zygote(pid) && zygote(parent)) out.push_back(pid);
    }
  }
  return out;
}

// A page's renderer ends with the session up (a monitor "streamed", the overlay and the toast shown):
// crashed through the DevTools protocol, or every renderer killed. The session's native half ends,
// the overlay and the toast go, every page loads again and the main page's load is marked.
TEST(OwnAgent, APageWhoseRendererEndsLoadsAgainAndTheMainPagesEndEndsTheSession) {
  for (const bool kill_all : {false, true}) {
    SCOPED_TRACE(kill_all ? "every renderer killed" : "the main page crashed");
    Agent agent(*g_x, VISTELO_TEST_AGENT, make_temp_dir("renderer"));
    XClient x;
    const auto up = agent.eval("index.html", R"JS((async () => {
        await invoke("test_set_input_target", {rect: {left: 1440, top: 0, width: 1920, height: 1080}});
        await invoke("show_overlay", {monitorId: 0});
        await invoke("show_chat_toast", {text: "안녕하세요"});
        return {target: await invoke("test_input_target"), search: location.search};
      })())JS");
    ASSERT_TRUE(up.has_value());
    EXPECT_EQ(json::parse(*up), json({{"target", true}, {"search", ""}}));
    const auto overlay = x.find("Vistelo 표시", 10000, agent.pid());
    const auto toast = x.find("Vistelo 채팅", 10000, agent.pid());
    ASSERT_TRUE(overlay && toast);
    ASSERT_TRUE(x.find("Vistelo — 새 채팅", 10000, agent.pid()).has_value());

    if (kill_all) {
      const auto renderers = renderers_of(agent.pid());
      ASSERT_GE(renderers.size(), 1u);
      for (const pid_t pid : renderers) ::kill(pid, SIGKILL);
    } else {
      const std::string crash =
          "const { connectToPage } = await import(" + json(VISTELO_CDP_SCRIPT).dump() + ");"
          "const p = await connectToPage(" + std::to_string(agent.port()) + ", /^vistelo-app:\\/\\/local\\/index\\.html$/);"
          "p.send('Page.crash').catch(() => {}); setTimeout(() => process.exit(0), 300);";
      const auto [status, out] = run_capture({"node", "--experimental-websocket", "--input-type=module", "-e", crash},
                                             {{"NODE_NO_WARNINGS", "1"}});
      ASSERT_EQ(status, 0) << out;
    }
    const auto after = agent.eval("index.html?restarted=1", R"JS((async () => ({
        target: await invoke("test_input_target"), search: location.search}))())JS");
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(json::parse(*after), json({{"target", false}, {"search", "?restarted=1"}}));
    // The other pages answer again (loaded anew when their renderer went too).
    for (const char* page : {"overlay.html", "toast.html"}) EXPECT_TRUE(agent.eval(page, "bridge.label").has_value()) << page;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((x.attributes(*overlay).map_state == IsViewable || x.attributes(*toast).map_state == IsViewable) &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(x.attributes(*overlay).map_state, IsViewable);
    EXPECT_NE(x.attributes(*toast).map_state, IsViewable);
    EXPECT_TRUE(x.find("Vistelo — 고객 에이전트", 5000, agent.pid()).has_value());
    EXPECT_FALSE(agent.wait(0).has_value()) << "the agent goes on";
  }
}

// The bounding shape of a window: whether it has one, and its extents.
struct Shape {
  bool shaped = false;
  int x = 0, y = 0, width = 0, height = 0;
};
Shape bounding_shape(Display* display, Window w) {
  Shape out;
  Bool bounding = False, clip = False;
  int cx = 0, cy = 0;
  unsigned bw = 0, bh = 0, cw = 0, ch = 0;
  XShapeQueryExtents(display, w, &bounding, &out.x, &out.y, &bw, &bh, &clip, &cx, &cy, &cw, &ch);
  out.shaped = bounding != False;
  out.width = static_cast<int>(bw);
  out.height = static_cast<int>(bh);
  return out;
}

// On a display without a compositor the overlay is shaped to its strokes (here one line of width 4
// across the middle half, with a pixel of margin); a compositor that starts gives it back whole, and
// one that stops has it shaped again.
TEST(OwnAgent, WithoutACompositorTheOverlayIsShapedToItsStrokes) {
  Agent agent(*g_x, VISTELO_TEST_AGENT, make_temp_dir("shape"));
  XClient x;
  const auto shown = agent.eval("index.html", R"JS((async () => {
      await invoke("test_set_input_target", {rect: {left: 1440, top: 0, width: 1920, height: 1080}});
      await invoke("show_overlay", {monitorId: 0});
      bridge.emitTo("overlay", "pen", JSON.stringify({kind: "stroke", id: "s", color: "#ff3366", width: 4,
                                                      points: [{x: 0.25, y: 0.5}, {x: 0.75, y: 0.5}]}));
      return true;
    })())JS");
  ASSERT_TRUE(shown.has_value());
  const auto overlay = x.find("Vistelo 표시", 10000, agent.pid());
  ASSERT_TRUE(overlay.has_value());
  const auto until = [&](const std::function<bool(const Shape&)>& fn) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    Shape s = bounding_shape(x.display(), *overlay);
    while (!fn(s) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      s = bounding_shape(x.display(), *overlay);
    }
    return s;
  };
  const auto the_line = [](const Shape& s) {
    return s.shaped && s.x >= 474 && s.x <= 480 && s.x + s.width >= 1440 && s.x + s.width <= 1446 && s.y >= 534 &&
           s.y <= 540 && s.y + s.height >= 540 && s.y + s.height <= 546;
  };
  const Shape bare = until(the_line);
  EXPECT_TRUE(the_line(bare)) << bare.shaped << " " << bare.x << "," << bare.y << " " << bare.width << "x" << bare.height;

  Child compositor = spawn({"xcompmgr"}, {{"DISPLAY", g_x->display()}}, make_temp_dir("xcompmgr") + "/log");
  const Shape whole = until([](const Shape& s) { return !s.shaped; });
  EXPECT_FALSE(whole.shaped);
  EXPECT_EQ(whole.width, 1920);
  EXPECT_EQ(whole.height, 1080);
  compositor.kill();
  const Shape again = until(the_line);
  EXPECT_TRUE(the_line(again)) << again.shaped << " " << again.x << "," << again.y << " " << again.width << "x"
                               << again.height;
}

TEST(OwnAgent, RestartStartsTheProgramAnewAndEndsThisOne) {
  Agent agent(*g_x, VISTELO_TEST_AGENT, make_temp_dir("restart"));
  ASSERT_TRUE(agent.eval("index.html", "true").has_value());
  XClient x;
  const auto first = x.find("Vistelo — 고객 에이전트", 10000, agent.pid());
  ASSERT_TRUE(first.has_value());
  // The promise never settles: the process ends from inside the command (a moment after this
  // evaluation has answered).
  ASSERT_TRUE(agent.eval("index.html", "(setTimeout(() => invoke('restart_app'), 300), true)", true).has_value());
  EXPECT_EQ(agent.wait(15000), std::optional<int>(0));
  // The new instance shows its own main window.
  std::optional<long> pid;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!pid && std::chrono::steady_clock::now() < end) {
    if (const auto w = x.find("Vistelo — 고객 에이전트", 200, -1, agent.pid())) {
      const auto pids = x.cardinals(*w, "_NET_WM_PID");
      if (!pids.empty()) pid = pids.front();
    }
  }
  ASSERT_TRUE(pid.has_value());
  EXPECT_EQ(::kill(static_cast<pid_t>(*pid), SIGTERM), 0);
}

TEST(OwnAgent, TimersOfAMinimisedMainKeepTheirPace) {
  Agent agent(*g_x, VISTELO_TEST_AGENT, make_temp_dir("timers"));
  ASSERT_TRUE(agent.eval("index.html", "true").has_value());
  XClient x;
  const auto main = x.find("Vistelo — 고객 에이전트", 10000, agent.pid());
  ASSERT_TRUE(main.has_value());
  // What a window manager does on iconify: unmap the window and mark it iconic.
  XUnmapWindow(x.display(), *main);
  const Atom wm_state = XInternAtom(x.display(), "WM_STATE", False);
  long state[2] = {IconicState, 0};
  XChangeProperty(x.display(), *main, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<unsigned char*>(state),
                  2);
  XSync(x.display(), False);
  const auto out = agent.eval("index.html", R"JS((async () => {
      await until(() => bridge.isMinimized !== undefined);
      const minimized = await new Promise(r => { const t = Date.now(); const f = () => bridge.isMinimized(v => v || Date.now() - t > 5000 ? r(v) : setTimeout(f, 50)); f(); });
      const start = probe.ticks;
      const t0 = performance.now();
      await new Promise(r => setTimeout(r, 2000));
      return {minimized, visibility: document.visibilityState, ticks: probe.ticks - start,
              ms: performance.now() - t0};
    })())JS");
  ASSERT_TRUE(out.has_value());
  const auto r = json::parse(*out);
  EXPECT_EQ(r["minimized"], true);
  // A 20 ms interval over 2 s: 100 ticks on time; a throttled background page manages a handful.
  EXPECT_GE(r["ticks"].get<int>(), 50) << r.dump();
  EXPECT_LE(r["ticks"].get<int>(), 110) << r.dump();
  std::printf("minimised main: %s\n", r.dump().c_str());
}

}  // namespace
}  // namespace vistelo::shell_test

namespace {

// A case that hangs names itself and ends the program instead of holding up the whole run.
class Watchdog : public ::testing::EmptyTestEventListener {
 public:
  Watchdog() {
    std::thread([this] {
      for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::lock_guard lock(mutex_);
        if (!name_.empty() && std::chrono::steady_clock::now() - started_ > std::chrono::seconds(90)) {
          std::fprintf(stderr, "watchdog: %s still running after 90 s\n", name_.c_str());
          std::fflush(stderr);
          std::_Exit(3);
        }
      }
    }).detach();
  }
  void OnTestStart(const ::testing::TestInfo& info) override {
    std::lock_guard lock(mutex_);
    name_ = std::string(info.test_suite_name()) + "." + info.name();
    started_ = std::chrono::steady_clock::now();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::lock_guard lock(mutex_);
    name_.clear();
  }

 private:
  std::mutex mutex_;
  std::string name_;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
  ::testing::AddGlobalTestEnvironment(new vistelo::shell_test::XEnvironment);
  return RUN_ALL_TESTS();
}
