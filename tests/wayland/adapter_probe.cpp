// The Wayland adapter end to end, against a real desktop (rig/wayland/desktop): the agent's own
// monitor list and capture thread on WaylandServices, and a click, a key and typed text through its
// post, which the native client under the pointer (wl-canvas, started here) must receive and the
// captured frames must show. Then the end of a support session closes the portal session, and the
// next display request opens a new one.
//
//   adapter_probe --client WL_CANVAS --token-dir DIR [--one-session] [--settle-ms N]
//
// --one-session stops after the first session's input (GNOME's dialog is pressed once); --settle-ms
// waits that long after the monitors are read, for whatever pressed the dialog to end its own input.
//
// Prints one line per step; exits 0 when every check held, 1 otherwise.
#include <linux/input-event-codes.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "canvas_client.h"
#include "capture/capture.h"
#include "capture/frame_buffer.h"
#include "capture/monitors.h"
#include "platform/wayland/session_choice.h"
#include "platform/wayland/wayland_services.h"

namespace {

using namespace canvas;
using vistelo::platform::Key;
using vistelo::platform::Modifiers;
using vistelo::platform::MouseAction;
using vistelo::platform::MouseButton;

// The pixel of the newest captured frame at (x, y) once it is near `want` (the last one seen else).
std::optional<uint32_t> pixel_when(vistelo::FrameBuffer& frames, int x, int y, uint32_t want) {
  std::optional<uint32_t> last;
  std::vector<std::uint8_t> copy;
  const auto until = Clock::now() + kStepTimeout;
  while (Clock::now() < until) {
    if (const auto info = frames.copy_into(copy);
        info && static_cast<int>(info->width) > x && static_cast<int>(info->height) > y) {
      const uint8_t* p = &copy[(static_cast<size_t>(y) * info->width + x) * 4];
      last = (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
      if (near(last, want)) return last;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  return last;
}

// As injection makes them: a press and its release carry their click state and modifiers.
// What the customer does with GNOME's sharing indicator: the test backend ends its sessions when
// this file appears.
bool stop_sharing() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return false;
  std::ofstream(std::string(home) + "/stop-sharing") << "now\n";
  return true;
}

bool post(vistelo::platform::Services& s, std::unique_ptr<vistelo::platform::Event> e, std::int64_t clicks = 0) {
  if (!e) return false;
  if (clicks != 0) {
    s.set_click_state(*e, clicks);
    s.set_modifiers(*e, Modifiers::kNone);
  }
  return s.post(*e);
}

}  // namespace

int main(int argc, char** argv) {
  std::string client_path, token_dir;
  bool one_session = false;
  int settle_ms = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--one-session") one_session = true;
    else if (a == "--settle-ms" && i + 1 < argc) settle_ms = std::atoi(argv[++i]);
    else if (a == "--client" && i + 1 < argc) client_path = argv[++i];
    else if (a == "--token-dir" && i + 1 < argc) token_dir = argv[++i];
  }
  if (client_path.empty() || token_dir.empty()) {
    std::fprintf(stderr, "usage: %s --client WL_CANVAS --token-dir DIR [--one-session] [--settle-ms N]\n", argv[0]);
    return 2;
  }

  Client client;
  int cw = 0, ch = 0;
  if (!show_canvas(client, client_path, cw, ch)) return 1;

  step(vistelo::platform::wayland_adapter_chosen(), "this session picks the Wayland adapter (session type, portal)");
  auto services = std::make_shared<vistelo::platform::WaylandServices>(vistelo::platform::WaylandServices::Options{
      .token_file = std::filesystem::path(token_dir) / "restore-token", .answer_wait = std::chrono::seconds(15)});

  // The monitors as get_monitors reads them: the portal's one stream, where mutter puts it.
  const auto monitors = vistelo::list_monitors(*services);
  const bool one = monitors && monitors->size() == 1;
  step(one && (*monitors)[0].rect.left == 0 && (*monitors)[0].rect.top == 0 && static_cast<int>((*monitors)[0].rect.width) == cw &&
           static_cast<int>((*monitors)[0].rect.height) == ch && (*monitors)[0].is_primary,
       one ? "monitors: \"" + (*monitors)[0].name + "\" " + std::to_string((*monitors)[0].rect.width) + "x" +
                 std::to_string((*monitors)[0].rect.height) + " at " + std::to_string((*monitors)[0].rect.left) + "," +
                 std::to_string((*monitors)[0].rect.top)
           : "monitors: " + (monitors ? std::to_string(monitors->size()) + " of them" : monitors.error()));
  if (failures) return 1;

  if (settle_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));

  // The agent's capture thread fills the frame buffer from the adapter.
  auto frames = std::make_shared<vistelo::FrameBuffer>();
  vistelo::start_capture_thread(frames, services, 0);
  const int cx = cw / 2, cy = ch / 2;
  // Read up and left of the click, where no pointer image is drawn (it hangs down and right).
  const int sx = cx - 24, sy = cy - 24;
  const auto first = pixel_when(*frames, sx, sy, kStart);
  const auto [fw, fh] = frames->metrics();
  step(static_cast<int>(fw) == cw && static_cast<int>(fh) == ch && near(first, kStart),
       "captured frames " + std::to_string(fw) + "x" + std::to_string(fh) + ", " + hex(first) + " (wl-canvas paints " +
           hex(kStart) + ")");

  // The adapter warmed the compositor's virtual devices up when the session opened: the client holds
  // a pointer and a keyboard without any event of ours.
  {
    const auto until = Clock::now() + kStepTimeout;
    for (;;) {
      const auto l = client_next(client, std::min(until, Clock::now() + std::chrono::milliseconds(300)));
      if (l) {
        std::printf("     wl-canvas: %s\n", l->c_str());
        continue;
      }
      if (((client.seat & 3) == 3 && client.keyboard_focus) || Clock::now() >= until) break;
    }
  }
  step((client.seat & 3) == 3 && client.keyboard_focus,
       "the adapter's warm-up gave wl-canvas the seat's pointer and keyboard (capabilities " +
           std::to_string(client.seat) + (client.keyboard_focus ? ", keyboard focus)" : ", no keyboard focus)"));

  auto source = services->create_event_source();
  step(source != nullptr && services->is_process_trusted() == 1, "an event source: keyboard and pointer granted");
  if (!source) return 1;

  const bool sent_click =
      post(*services, services->create_mouse_event(*source, MouseAction::kMove, MouseButton::kLeft, cx, cy)) &&
      post(*services, services->create_mouse_event(*source, MouseAction::kPress, MouseButton::kLeft, cx, cy), 1) &&
      post(*services, services->create_mouse_event(*source, MouseAction::kRelease, MouseButton::kLeft, cx, cy), 1);
  const auto clicked = client_says(client, "button ");
  int bx = -1, by = -1;
  unsigned code = 0;
  if (clicked) std::sscanf(clicked->c_str(), "button %u %d %d", &code, &bx, &by);
  step(sent_click && code == BTN_LEFT && std::abs(bx - cx) <= 1 && std::abs(by - cy) <= 1,
       "click at " + std::to_string(cx) + "," + std::to_string(cy) + " through post: wl-canvas says " +
           clicked.value_or("nothing"));
  const auto after_click = pixel_when(*frames, sx, sy, kClicked);
  step(near(after_click, kClicked), "the frames show the click: " + hex(after_click) + " (want " + hex(kClicked) + ")");

  const bool sent_key = post(*services, services->create_key_event(*source, Key::kKeyA, true, Modifiers::kNone)) &&
                        post(*services, services->create_key_event(*source, Key::kKeyA, false, Modifiers::kNone));
  const auto typed = client_says(client, "key ");
  step(sent_key && typed == "key " + std::to_string(KEY_A), "key A through post: wl-canvas says " + typed.value_or("nothing"));
  const auto after_key = pixel_when(*frames, sx, sy, kTyped);
  step(near(after_key, kTyped), "the frames show the key: " + hex(after_key) + " (want " + hex(kTyped) + ")");

  // A key with Shift: the adapter presses Shift, strikes the key, lets Shift go.
  const bool sent_shifted = post(*services, services->create_key_event(*source, Key::kKeyC, true, Modifiers::kShift));
  const auto shift = client_says(client, "key ");
  const auto shifted = client_says(client, "key ");
  step(sent_shifted && shift == "key " + std::to_string(KEY_LEFTSHIFT) && shifted == "key " + std::to_string(KEY_C),
       "Shift+C through post: wl-canvas says " + shift.value_or("nothing") + ", " + shifted.value_or("nothing"));

  // Text as keysyms: the compositor finds the key of its layout.
  const bool sent_text = post(*services, services->create_text_event(*source, u"b", true)) &&
                         post(*services, services->create_text_event(*source, u"b", false));
  const auto text = client_says(client, "key ");
  step(sent_text && text == "key " + std::to_string(KEY_B), "text \"b\" through post: wl-canvas says " + text.value_or("nothing"));

  if (one_session) {
    services->end_input_run();
    std::printf("%s: %d failed\n", failures ? "FAILED" : "PASSED", failures);
    return failures ? 1 : 0;
  }

  // The end of a support session ends the portal session; the next display request asks anew.
  services->hold_session_awake(true);
  const auto first_serial = services->portal().grant().value_or(vistelo::wayland::PortalGrant{}).serial;
  frames->stop();
  services->hold_session_awake(false);
  const bool closed = !services->portal().grant() && services->create_image((*monitors)[0].id) == nullptr;
  const auto again = vistelo::list_monitors(*services);
  const auto second_serial = services->portal().grant().value_or(vistelo::wayland::PortalGrant{}).serial;
  step(closed && again && again->size() == 1 && second_serial > first_serial,
       "after the support session the portal session is closed (" + std::string(closed ? "no grant, no image" : "still open") +
           "); the next monitor list opened session " + std::to_string(second_serial) + " after " +
           std::to_string(first_serial));

  // The customer stops the sharing in the desktop during a live session: the adapter sees the end,
  // has no screen, and does not ask again while that session lasts (the capture's retries would bring
  // the dialog back at once).
  services->hold_session_awake(true);
  const bool stopped = stop_sharing();
  const auto ended_by = Clock::now() + kStepTimeout;
  while (services->portal().state() != vistelo::wayland::PortalSession::State::kClosed && Clock::now() < ended_by)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto while_live = vistelo::list_monitors(*services);
  step(stopped && !while_live && !services->portal().grant() && services->create_image((*monitors)[0].id) == nullptr,
       "stopped in the desktop: no screen, and no new question while live: " +
           (while_live ? std::to_string(while_live->size()) + " monitors" : while_live.error()));

  // A customer who shares without remote interaction (GNOME's switch left off): the screen comes,
  // and input is refused with the text the customer reads, never posted as if it worked.
  if (const char* home = std::getenv("HOME")) std::ofstream(std::string(home) + "/grant-devices") << "0\n";
  services->hold_session_awake(false);
  const auto view_only = vistelo::list_monitors(*services);
  const auto grant = services->portal().grant();
  vistelo::start_capture_thread(frames, services, 0);
  const auto still = pixel_when(*frames, sx, sy, kTyped);
  step(view_only && grant && grant->devices == 0 && near(still, kTyped),
       "shared without remote interaction: devices " + std::to_string(grant ? grant->devices : 99) + ", frames " +
           hex(still));
  step(services->input_refusal(true) == std::string(vistelo::platform::WaylandServices::kNoKeyboardText) &&
           services->input_refusal(false) == std::string(vistelo::platform::WaylandServices::kNoPointerText) &&
           services->is_process_trusted() == 0 && services->create_event_source() == nullptr,
       "input refused with the customer's texts, no event source, not trusted");
  frames->stop();

  services->end_input_run();
  std::printf("%s: %d failed\n", failures ? "FAILED" : "PASSED", failures);
  return failures ? 1 : 0;
}
