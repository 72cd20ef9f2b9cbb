#include <gtest/gtest.h>

#include "application/command_table.h"
#include "application/shared_records.h"
#include "input/input_target.h"
#include "input/key_table.h"
#include "platform/services.h"
#include "platform/x11/keysyms.h"
#include "support/input_events.h"
#include "support/x_server.h"
// After these: Xlib defines None, Bool and Status as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/shape.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vistelo::testing {
namespace {

[[maybe_unused]] const bool kServer = (require_x_server_for_all_tests(), true);

// The point (0.25, 0.5) of the RIGHT monitor, 1920x1080+1440+0.
constexpr int kX = 1440 + 480;
constexpr int kY = 540;

struct Received {
  int type = 0;
  Window window = 0;
  unsigned int button = 0;
  unsigned int keycode = 0;
  unsigned int state = 0;
  int x_root = 0;
  int y_root = 0;
};

// A small X client of its own: windows, and a thread that reads what the server delivers to them.
class Client {
 public:
  Client() {
    display_ = XOpenDisplay(nullptr);
    if (display_ != nullptr) reader_ = std::thread([this] { read(); });
  }
  ~Client() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  Display* display() const { return display_; }

  // A mapped top-level window at root coordinates, optionally claiming a process id.
  Window window(int x, int y, unsigned w, unsigned h, std::optional<long> pid = std::nullopt) {
    XSetWindowAttributes attrs{};
    attrs.override_redirect = False;
    attrs.event_mask = ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask | StructureNotifyMask;
    const Window win = XCreateWindow(display_, XDefaultRootWindow(display_), x, y, w, h, 0, CopyFromParent,
                                     InputOutput, nullptr, CWEventMask | CWOverrideRedirect, &attrs);
    if (pid) {
      const Atom atom = XInternAtom(display_, "_NET_WM_PID", False);
      unsigned long value = static_cast<unsigned long>(*pid);
      XChangeProperty(display_, win, atom, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&value), 1);
    }
    XMapRaised(display_, win);
    XSync(display_, False);
    wait_for([&](const Received& r) { return r.type == MapNotify && r.window == win; });
    return win;
  }

  // A window manager's frame with a client inside that claims the process id.
  Window framed(int x, int y, unsigned w, unsigned h, long pid) {
    const Window frame = window(x, y, w, h);
    XSetWindowAttributes attrs{};
    attrs.event_mask = ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    const Window inner = XCreateWindow(display_, frame, 0, 10, w, h - 10, 0, CopyFromParent, InputOutput, nullptr,
                                       CWEventMask, &attrs);
    const Atom atom = XInternAtom(display_, "_NET_WM_PID", False);
    unsigned long value = static_cast<unsigned long>(pid);
    XChangeProperty(display_, inner, atom, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&value),
                    1);
    XMapWindow(display_, inner);
    XSync(display_, False);
    wait_for([&](const Received& r) { return r.type == MapNotify && r.window == inner; });
    return frame;
  }

  void click_through(Window win) {
    XShapeCombineRectangles(display_, win, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    XSync(display_, False);
  }

  void destroy(Window win) {
    XDestroyWindow(display_, win);
    XSync(display_, False);
  }

  // Waits until an event matching `match` has arrived; it and all events before it are consumed.
  std::optional<Received> wait_for(const std::function<bool(const Received&)>& match,
                                   std::vector<Received>* before = nullptr) {
    std::unique_lock lock(mutex_);
    std::optional<Received> found;
    cv_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (std::size_t i = 0; i < events_.size(); ++i) {
        if (!match(events_[i])) continue;
        found = events_[i];
        if (before != nullptr) before->assign(events_.begin(), events_.begin() + static_cast<long>(i));
        events_.erase(events_.begin(), events_.begin() + static_cast<long>(i) + 1);
        return true;
      }
      return false;
    });
    return found;
  }

  std::u32string wait_for_text(std::size_t length) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return text_.size() >= length; });
    return text_;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
    text_.clear();
  }

 private:
  void read() {
    pollfd pfd{XConnectionNumber(display_), POLLIN, 0};
    while (!stop_) {
      if (XPending(display_) == 0) {
        poll(&pfd, 1, 20);
        continue;
      }
      XEvent ev;
      XNextEvent(display_, &ev);
      Received r;
      r.type = ev.type;
      r.window = ev.xany.window;
      if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
      if (ev.type == ButtonPress || ev.type == ButtonRelease) {
        r.button = ev.xbutton.button;
        r.state = ev.xbutton.state;
        r.x_root = ev.xbutton.x_root;
        r.y_root = ev.xbutton.y_root;
      }
      std::lock_guard lock(mutex_);
      if (ev.type == KeyPress || ev.type == KeyRelease) {
        r.keycode = ev.xkey.keycode;
        r.state = ev.xkey.state;
        if (ev.type == KeyPress) {
          char buffer[16];
          KeySym keysym = 0;
          XLookupString(&ev.xkey, buffer, sizeof buffer, &keysym, nullptr);
          if (keysym > 0 && keysym < 0x100) text_.push_back(static_cast<char32_t>(keysym));
          if ((keysym & 0xFF000000ul) == 0x01000000ul) text_.push_back(static_cast<char32_t>(keysym & 0xFFFFFFul));
        }
      }
      events_.push_back(r);
      cv_.notify_all();
    }
  }

  Display* display_ = nullptr;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Received> events_;
  std::u32string text_;
};

class X11Input : public ::testing::Test {
 protected:
  void SetUp() override {
    XInitThreads();
    if (shared_x_server() == nullptr) GTEST_SKIP() << "no Xvfb";
    register_shared_records(state_);
    services_ = platform::make_services("x11");
    state_.get<InputTarget>()->set(MonitorRect{1440, 0, 1920, 1080});
    client_ = std::make_unique<Client>();
    ASSERT_NE(client_->display(), nullptr);
  }

  Answer inject(const std::string& event) {
    CommandContext context{state_, services_, nullptr, {}};
    return table_.dispatch(context, "inject_input", "{\"event\":" + event + "}");
  }

  void expect_injected(const std::string& event) {
    const auto answer = inject(event);
    ASSERT_TRUE(answer.ok) << event << ": " << answer.payload;
  }

  // A window of the client's around the point the tests aim at, with the keyboard focus; nothing
  // received yet.
  Window focused_window() {
    Display* d = client_->display();
    const Window win = client_->window(kX - 100, kY - 100, 300, 300);
    XSetInputFocus(d, win, RevertToParent, CurrentTime);
    XSync(d, False);
    client_->clear();
    return win;
  }

  struct Pointer {
    int x = 0;
    int y = 0;
    unsigned int mask = 0;
  };
  // Where the server has the pointer, and its button and modifier mask.
  Pointer pointer() const {
    Window root = 0, child = 0;
    int wx = 0, wy = 0;
    Pointer p;
    XQueryPointer(client_->display(), XDefaultRootWindow(client_->display()), &root, &child, &p.x, &p.y, &wx, &wy,
                  &p.mask);
    return p;
  }

  static std::function<bool(const Received&)> is(int type, Window w) {
    return [=](const Received& r) { return r.type == type && r.window == w; };
  }

  StateRegistry state_;
  CommandTable table_ = make_command_table();
  std::shared_ptr<platform::Services> services_;
  std::unique_ptr<Client> client_;
};

TEST_F(X11Input, MoveLandsOnTheMappedPoint) {
  expect_injected(mouse_event("mouse_move", 0.25, 0.5));
  EXPECT_EQ(pointer().x, kX);
  EXPECT_EQ(pointer().y, kY);
}

TEST_F(X11Input, ButtonsAndWheelReachTheWindowUnderThePoint) {
  const Window win = client_->window(kX - 100, kY - 100, 300, 300);
  struct Row {
    const char* button;
    unsigned int x_button;
  };
  for (const Row row : {Row{"left", 1}, Row{"right", 3}, Row{"middle", 2}}) {
    expect_injected(mouse_event("mouse_down", 0.25, 0.5, row.button));
    expect_injected(mouse_event("mouse_up", 0.25, 0.5, row.button));
    const auto press = client_->wait_for(is(ButtonPress, win));
    ASSERT_TRUE(press) << row.button;
    EXPECT_EQ(press->button, row.x_button);
    EXPECT_EQ(press->x_root, kX);
    EXPECT_EQ(press->y_root, kY);
    const auto release = client_->wait_for(is(ButtonRelease, win));
    ASSERT_TRUE(release) << row.button;
    EXPECT_EQ(release->button, row.x_button);
  }
  // Web wheel deltas: positive deltaY scrolls down (X button 5), negative deltaX left (button 6); one
  // mouse-wheel step is one click, and a small delta waits for more.
  client_->clear();
  expect_injected(wheel_event(-40, 120, 0.25, 0.5));
  expect_injected(wheel_event(-80, 0, 0.25, 0.5));
  // A left click afterwards marks the end of the wheel's clicks.
  expect_injected(mouse_event("mouse_down", 0.25, 0.5));
  expect_injected(mouse_event("mouse_up", 0.25, 0.5));
  std::vector<Received> before;
  ASSERT_TRUE(client_->wait_for([&](const Received& r) { return r.type == ButtonPress && r.button == 1; },
                                &before));
  int down_clicks = 0, left_clicks = 0;
  for (const auto& r : before) {
    if (r.type != ButtonPress) continue;
    if (r.button == 5) ++down_clicks;
    if (r.button == 6) ++left_clicks;
    EXPECT_TRUE(r.button == 5 || r.button == 6) << r.button;
  }
  EXPECT_EQ(down_clicks, 1);
  EXPECT_EQ(left_clicks, 1);
  client_->destroy(win);
}

// A move while a button is down goes out as a dragged type; on X it is plain motion, and the server
// reports it with the button held.
TEST_F(X11Input, DragMovesThePointerWithTheButtonDown) {
  const Window win = client_->window(kX - 300, kY - 300, 600, 600);
  expect_injected(mouse_event("mouse_down", 0.25, 0.5));
  expect_injected(mouse_event("mouse_move", 0.3, 0.55));
  const auto dragged = pointer();
  EXPECT_EQ(dragged.x, 1440 + 576);
  EXPECT_EQ(dragged.y, 594);
  EXPECT_TRUE(dragged.mask & Button1Mask);
  expect_injected(mouse_event("mouse_up", 0.3, 0.55));
  const auto release = client_->wait_for(is(ButtonRelease, win));
  ASSERT_TRUE(release);
  EXPECT_EQ(release->x_root, 1440 + 576);
  client_->destroy(win);
}

// A mouse wheel's ten steps scroll ten clicks, a trackpad's hundred small deltas a click or two: the
// clicks an X client counts follow the total delta.
TEST_F(X11Input, WheelClicksFollowTheTotalDelta) {
  const Window win = client_->window(kX - 100, kY - 100, 300, 300);
  struct Row {
    const char* name;
    int events;
    double delta_y;
    int least, most;
  };
  for (const Row row : {Row{"10 x 120", 10, 120, 8, 12}, Row{"100 x 2", 100, 2, 1, 6}}) {
    client_->clear();
    for (int i = 0; i < row.events; ++i)
      expect_injected(wheel_event(0, row.delta_y, 0.25, 0.5));
    expect_injected(mouse_event("mouse_down", 0.25, 0.5));
    expect_injected(mouse_event("mouse_up", 0.25, 0.5));
    std::vector<Received> before;
    ASSERT_TRUE(client_->wait_for([&](const Received& r) { return r.type == ButtonPress && r.button == 1; }, &before));
    int clicks = 0;
    for (const auto& r : before) clicks += r.type == ButtonPress && r.button == 5;
    std::printf("[ figure ] wheel %s: %d button-5 clicks\n", row.name, clicks);
    EXPECT_GE(clicks, row.least) << row.name;
    EXPECT_LE(clicks, row.most) << row.name;
  }
  client_->destroy(win);
}

TEST_F(X11Input, PressOverOwnWindowIsNotDelivered) {
  const Window other = client_->window(kX - 100, kY - 100, 300, 300);
  const Window own = client_->window(kX - 50, kY - 50, 100, 100, static_cast<long>(getpid()));
  expect_injected(mouse_event("mouse_down", 0.25, 0.5));
  // The release is posted, but X drops a release of a button that is not down.
  expect_injected(mouse_event("mouse_up", 0.25, 0.5));
  // The next press, once our window is gone, must be the first one anybody received.
  client_->destroy(own);
  expect_injected(mouse_event("mouse_down", 0.25, 0.5, "right"));
  expect_injected(mouse_event("mouse_up", 0.25, 0.5, "right"));
  std::vector<Received> before;
  const auto first = client_->wait_for([](const Received& r) { return r.type == ButtonPress; }, &before);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->window, other);
  EXPECT_EQ(first->button, 3u);
  ASSERT_TRUE(client_->wait_for(is(ButtonRelease, other)));

  // A click-through window of ours, like the annotation overlay, lets the press through.
  const Window overlay = client_->window(kX - 50, kY - 50, 100, 100, static_cast<long>(getpid()));
  client_->click_through(overlay);
  expect_injected(mouse_event("mouse_down", 0.25, 0.5));
  expect_injected(mouse_event("mouse_up", 0.25, 0.5));
  EXPECT_TRUE(client_->wait_for(is(ButtonPress, other)));
  EXPECT_TRUE(client_->wait_for(is(ButtonRelease, other)));
  client_->destroy(overlay);

  // Under a window manager our window sits inside a frame that carries no process id.
  const Window frame = client_->framed(kX - 50, kY - 50, 100, 100, static_cast<long>(getpid()));
  expect_injected(mouse_event("mouse_down", 0.25, 0.5));
  expect_injected(mouse_event("mouse_up", 0.25, 0.5));
  client_->destroy(frame);
  expect_injected(mouse_event("mouse_down", 0.25, 0.5, "middle"));
  expect_injected(mouse_event("mouse_up", 0.25, 0.5, "middle"));
  const auto next = client_->wait_for([](const Received& r) { return r.type == ButtonPress; });
  ASSERT_TRUE(next);
  EXPECT_EQ(next->window, other);
  EXPECT_EQ(next->button, 2u);
  client_->destroy(other);
}

TEST_F(X11Input, TextArrivesAsTheSameCharacters) {
  Display* d = client_->display();
  const Window win = focused_window();
  expect_injected(text_event("안녕 hello"));
  // A single character typed as a key, with Shift held by the supporter.
  expect_injected(key_event("key_down", "A", "KeyA", {.shift = true}));
  expect_injected(key_event("key_up", "A", "KeyA", {.shift = true}));
  EXPECT_EQ(client_->wait_for_text(9), U"안녕 helloA");

  // Caps Lock on the customer's side does not change the case of typed text.
  const std::string caps = key_event("key_down", "CapsLock", "CapsLock");
  expect_injected(caps);
  client_->clear();
  expect_injected(text_event("aB1é"));
  EXPECT_EQ(client_->wait_for_text(4), U"aB1é");
  XkbStateRec state{};
  XkbGetState(d, XkbUseCoreKbd, &state);
  EXPECT_TRUE(state.locked_mods & LockMask);  // and stays on
  expect_injected(caps);

  // The spare keycodes are given back, once no client can still be reading a stroke made with them.
  const auto holds_an = [&] {
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(d, &min, &max);
    KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
    if (syms == nullptr) return true;
    bool found = false;
    for (int i = 0; i < (max - min + 1) * per; ++i) found = found || syms[i] == 0x0100C548ul;  // 안
    XFree(syms);
    return found;
  };
  const auto typed_at = std::chrono::steady_clock::now();
  while (holds_an() && std::chrono::steady_clock::now() - typed_at < std::chrono::seconds(15))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(holds_an());
  EXPECT_GE(std::chrono::steady_clock::now() - typed_at, std::chrono::milliseconds(500));
  client_->destroy(win);
}

TEST_F(X11Input, KeyStrokeCarriesControl) {
  Display* d = client_->display();
  const Window win = focused_window();
  const KeyCode c = XKeysymToKeycode(d, 'c');
  expect_injected(key_event("key_down", "c", "KeyC", {.ctrl = true}));
  expect_injected(key_event("key_up", "c", "KeyC", {.ctrl = true}));
  const auto press = client_->wait_for([&](const Received& r) { return r.type == KeyPress && r.keycode == c; });
  ASSERT_TRUE(press);
  EXPECT_TRUE(press->state & ControlMask);
  EXPECT_FALSE(press->state & ShiftMask);
  const auto release = client_->wait_for([&](const Received& r) { return r.type == KeyRelease && r.keycode == c; });
  ASSERT_TRUE(release);
  EXPECT_TRUE(release->state & ControlMask);

  // Control went back up afterwards.
  char keys[32] = {};
  XQueryKeymap(d, keys);
  const KeyCode ctrl = XKeysymToKeycode(d, 0xffe3);  // Control_L
  EXPECT_FALSE((keys[ctrl / 8] >> (ctrl % 8)) & 1);

  // A held modifier key stays held: ControlLeft down, then a plain key sees Control.
  client_->clear();
  expect_injected(key_event("key_down", "Control", "ControlLeft", {.ctrl = true}));
  expect_injected(key_event("key_down", "Enter", "Enter", {.ctrl = true}));
  expect_injected(key_event("key_up", "Enter", "Enter", {.ctrl = true}));
  expect_injected(key_event("key_up", "Control", "ControlLeft"));
  const KeyCode enter = XKeysymToKeycode(d, 0xff0d);  // Return
  const auto enter_press =
      client_->wait_for([&](const Received& r) { return r.type == KeyPress && r.keycode == enter; });
  ASSERT_TRUE(enter_press);
  EXPECT_TRUE(enter_press->state & ControlMask);
  ASSERT_TRUE(client_->wait_for([&](const Received& r) { return r.type == KeyRelease && r.keycode == ctrl; }));
  XQueryKeymap(d, keys);
  EXPECT_FALSE((keys[ctrl / 8] >> (ctrl % 8)) & 1);
  client_->destroy(win);
}

TEST_F(X11Input, HeldKeyIsNotRepeatedByTheServer) {
  Display* d = client_->display();
  const Window win = focused_window();
  const KeyCode left = XKeysymToKeycode(d, 0xff51);  // Left
  expect_injected(key_event("key_down", "ArrowLeft", "ArrowLeft"));
  // Longer than the server's repeat delay (660 ms by default).
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  expect_injected(key_event("key_up", "ArrowLeft", "ArrowLeft"));
  expect_injected(key_event("key_down", "Escape", "Escape"));
  const KeyCode escape = XKeysymToKeycode(d, 0xff1b);
  std::vector<Received> before;
  ASSERT_TRUE(client_->wait_for([&](const Received& r) { return r.type == KeyPress && r.keycode == escape; }, &before));
  int presses = 0;
  for (const auto& r : before) presses += r.type == KeyPress && r.keycode == left;
  EXPECT_EQ(presses, 1);
  client_->destroy(win);
}

// Each code of the key table strikes the key at its place on a US keyboard, straight from the keysym
// there: a letter goes as its own lower-case character, so the customer's map finds the key.
TEST_F(X11Input, EveryKeyIsOnTheUsKeyboard) {
  const std::pair<const char*, KeySym> places[] = {
      {"KeyZ", XK_z},          {"KeyY", XK_y},           {"Digit6", XK_6},       {"Quote", XK_apostrophe},
      {"Backquote", XK_grave}, {"NumpadEnter", XK_Return}, {"Delete", XK_Delete}, {"MetaLeft", XK_Super_L},
      {"AltRight", XK_Alt_R},  {"PageUp", XK_Prior},     {"PageDown", XK_Next},  {"F10", XK_F10},
  };
  for (const auto& [code, keysym] : places)
    EXPECT_EQ(platform::x11::keysym_for_key(*input::key_for_code(code)), keysym) << code;

  Display* d = client_->display();
  const Window win = focused_window();
  // Each key its own keycode: only NumpadEnter shares the main Enter key.
  std::map<KeyCode, std::string> struck;
  for (const auto& [code, key] : input::key_table()) {
    const std::string name(code);
    const auto keysym = platform::x11::keysym_for_key(key);
    ASSERT_NE(keysym, static_cast<unsigned long>(NoSymbol)) << name;
    const KeyCode keycode = XKeysymToKeycode(d, keysym);
    ASSERT_NE(keycode, 0) << name;
    if (const auto [at, fresh] = struck.emplace(keycode, name); !fresh) {
      EXPECT_TRUE(name == "NumpadEnter" && at->second == "Enter") << name << " strikes " << at->second << "'s key";
    }
    // Caps Lock would lock; TextArrivesAsTheSameCharacters strikes it.
    if (key == platform::Key::kCapsLock) continue;
    // A key value of more than one character never goes as text.
    expect_injected(key_event("key_down", name, name));
    expect_injected(key_event("key_up", name, name));
    EXPECT_TRUE(client_->wait_for([&](const Received& r) { return r.type == KeyPress && r.keycode == keycode; }))
        << name;
  }
  client_->destroy(win);
}

TEST_F(X11Input, NoDisplayIsTheEventSourceError) {
  const std::string saved = std::getenv("DISPLAY");
  setenv("DISPLAY", ":9999", 1);
  Answer answer;
  // A fresh thread opens its own connection, to the missing server.
  std::thread([&] { answer = inject(mouse_event("mouse_move", 0, 0)); }).join();
  setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.payload, "입력 장치를 열 수 없습니다(손쉬운 사용 권한을 확인하세요).");
}

}  // namespace
}  // namespace vistelo::testing
