#include "platform/x11/left_input.h"

// Xlib's extension headers after Xlib itself.
#include <X11/Xatom.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/x11/connection.h"
#include "platform/x11/spare_keycodes.h"
#include "platform/x11/x11_services.h"

namespace vistelo::platform::x11 {
namespace {

constexpr const char* kProperty = "_VISTELO_AGENT_RUNS";
constexpr long kMaxPropertyLongs = 64 * 1024;  // 256 KiB of text; far beyond what runs ever note

template <class T>
bool read_number(std::string_view text, T& out) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

std::vector<std::string_view> split(std::string_view text, char by) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  while (from <= text.size()) {
    const auto at = text.find(by, from);
    const auto end = at == std::string_view::npos ? text.size() : at;
    parts.push_back(text.substr(from, end - from));
    if (at == std::string_view::npos) break;
    from = at + 1;
  }
  return parts;
}

bool machine_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == ':';
}

std::string first_line(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The machine and the process-id namespace: a pid names a process only within both.
std::string this_machine() {
  std::string id = first_line("/etc/machine-id");
  if (id.empty()) {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) id = host;
  }
  char ns[128] = {};
  const ssize_t n = readlink("/proc/self/ns/pid", ns, sizeof ns - 1);
  if (n > 0) id.append(1, '/').append(ns, static_cast<std::size_t>(n));
  std::string clean;
  for (const char c : id)
    if (machine_char(c) || c == '/') clean += c == '/' ? '-' : c;
  if (clean.size() > 96) clean.resize(96);
  return clean.empty() ? "unknown" : clean;
}

// The start time of a process (field 22 of its stat line), or nothing when it is gone.
std::optional<std::uint64_t> process_start(long pid) {
  const std::string line = first_line(("/proc/" + std::to_string(pid) + "/stat").c_str());
  // The command's name in parentheses may hold spaces; the fields after it do not.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i)
    if (!(rest >> field)) return std::nullopt;
  std::uint64_t start = 0;
  if (!read_number(field, start)) return std::nullopt;
  return start;
}

bool same_run(const RunNote& a, const RunNote& b) {
  return a.pid == b.pid && a.started == b.started && a.machine == b.machine;
}

std::vector<RunNote> read_notes(Display* display) {
  const Atom property = XInternAtom(display, kProperty, False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long rest = 0;
  unsigned char* data = nullptr;
  std::vector<RunNote> notes;
  if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, kMaxPropertyLongs, False, XA_STRING,
                         &type, &format, &count, &rest, &data) == Success &&
      data != nullptr) {
    if (type == XA_STRING && format == 8)
      notes = parse_run_notes(std::string_view(reinterpret_cast<const char*>(data), count));
    XFree(data);
  }
  return notes;
}

// Read, changed and written back while the server is grabbed, so that two runs cannot lose each
// other's change.
void update_notes(Display* display, const std::function<void(std::vector<RunNote>&)>& change) {
  const Atom property = XInternAtom(display, kProperty, False);
  XGrabServer(display);
  auto notes = read_notes(display);
  const auto before = notes;
  change(notes);
  if (notes != before) {
    if (notes.empty()) {
      XDeleteProperty(display, DefaultRootWindow(display), property);
    } else {
      const std::string text = format_run_notes(notes);
      XChangeProperty(display, DefaultRootWindow(display), property, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    }
  }
  XUngrabServer(display);
  XSync(display, False);
}

RunNote& own_note(std::vector<RunNote>& notes) {
  const RunNote me = this_run();
  for (auto& n : notes)
    if (same_run(n, me)) return n;
  notes.push_back(me);
  return notes.back();
}

// Empties the keycode if it still carries what the run bound there.
bool give_back(Display* display, const BoundKeycode& k) {
  if (k.code < 8 || k.code > 255 || (k.keysym[0] == NoSymbol && k.keysym[1] == NoSymbol)) return false;
  int per = 0;
  KeySym* now = XGetKeyboardMapping(display, static_cast<KeyCode>(k.code), 1, &per);
  if (now == nullptr) return false;
  bool ours = per >= 2;
  for (int level = 0; level < 2 && ours; ++level) ours = k.keysym[level] == NoSymbol || now[level] == k.keysym[level];
  XFree(now);
  if (!ours) return false;
  std::vector<KeySym> none(static_cast<std::size_t>(per), NoSymbol);
  XChangeKeyboardMapping(display, static_cast<int>(k.code), per, none.data(), 1);
  return true;
}

bool is_xtest_device(Display* display, const XIDeviceInfo& device, Atom xtest_property) {
  if (xtest_property != None) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long rest = 0;
    unsigned char* data = nullptr;
    bool xtest = false;
    if (XIGetProperty(display, device.deviceid, xtest_property, 0, 1, False, AnyPropertyType, &type, &format, &count,
                      &rest, &data) == Success &&
        data != nullptr) {
      xtest = format == 8 && count >= 1 && data[0] != 0;
      XFree(data);
      return xtest;
    }
  }
  // A server without the property names them after their master.
  const std::string_view name = device.name != nullptr ? device.name : "";
  return name.ends_with(" XTEST pointer") || name.ends_with(" XTEST keyboard");
}

void add_held_keys(Display* display, int device_id, std::vector<unsigned>& keys) {
  ErrorTrap trap(display);
  XDevice* device = XOpenDevice(display, static_cast<XID>(device_id));
  if (device == nullptr) return;
  if (XDeviceState* state = XQueryDeviceState(display, device)) {
    auto* cls = state->data;
    for (int i = 0; i < state->num_classes && cls != nullptr; ++i) {
      if (cls->c_class == KeyClass) {
        const auto* key_state = reinterpret_cast<const XKeyState*>(cls);
        for (unsigned code = 8; code < 256; ++code)
          if ((key_state->keys[code / 8] >> (code % 8)) & 1) keys.push_back(code);
      }
      cls = reinterpret_cast<XInputClass*>(reinterpret_cast<char*>(cls) + cls->length);
    }
    XFreeDeviceState(state);
  }
  XCloseDevice(display, device);
  (void)trap.ok();
}

}  // namespace

std::vector<RunNote> parse_run_notes(std::string_view text) {
  std::vector<RunNote> notes;
  for (const auto line : split(text, '\n')) {
    if (line.empty()) continue;
    const auto fields = split(line, ' ');
    if (fields.size() < 3) continue;
    RunNote note;
    bool good = read_number(fields[0], note.pid) && note.pid > 0 && read_number(fields[1], note.started) &&
                !fields[2].empty() && std::all_of(fields[2].begin(), fields[2].end(), machine_char);
    note.machine = std::string(fields[2]);
    for (std::size_t i = 3; good && i < fields.size(); ++i) {
      const auto parts = split(fields[i], ':');
      BoundKeycode k;
      unsigned long sym[2] = {0, 0};
      good = parts.size() == 3 && read_number(parts[0], k.code) && k.code >= 8 && k.code <= 255 &&
             read_number(parts[1], sym[0]) && read_number(parts[2], sym[1]);
      k.keysym[0] = sym[0];
      k.keysym[1] = sym[1];
      if (good) note.keycodes.push_back(k);
    }
    if (good) notes.push_back(std::move(note));
  }
  return notes;
}

std::string format_run_notes(const std::vector<RunNote>& notes) {
  std::string text;
  for (const auto& n : notes) {
    text += std::to_string(n.pid) + " " + std::to_string(n.started) + " " + n.machine;
    for (const auto& k : n.keycodes)
      text.append(1, ' ')
          .append(std::to_string(k.code))
          .append(1, ':')
          .append(std::to_string(k.keysym[0]))
          .append(1, ':')
          .append(std::to_string(k.keysym[1]));
    text += "\n";
  }
  return text;
}

RunNote this_run() {
  static const RunNote me = [] {
    RunNote n;
    n.pid = static_cast<long>(getpid());
    n.started = process_start(n.pid).value_or(0);
    n.machine = this_machine();
    return n;
  }();
  return me;
}

RunState run_state(const RunNote& note) {
  const RunNote me = this_run();
  if (note.machine != me.machine) return RunState::kOtherMachine;
  if (same_run(note, me)) return RunState::kThisRun;
  const auto started = process_start(note.pid);
  return started && *started == note.started ? RunState::kRunning : RunState::kGone;
}

std::optional<XTestHeld> xtest_held(Display* display) {
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return std::nullopt;
  int major = 2, minor = 0;
  if (XIQueryVersion(display, &major, &minor) != Success) return std::nullopt;
  const Atom xtest_property = XInternAtom(display, "XTEST Device", True);
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
  if (devices == nullptr) return std::nullopt;
  XTestHeld held;
  for (int i = 0; i < count; ++i) {
    const XIDeviceInfo& device = devices[i];
    if (device.use != XISlavePointer && device.use != XISlaveKeyboard && device.use != XIFloatingSlave) continue;
    if (!is_xtest_device(display, device, xtest_property)) continue;
    for (int c = 0; c < device.num_classes; ++c) {
      if (device.classes[c]->type != XIButtonClass) continue;
      const auto* buttons = reinterpret_cast<const XIButtonClassInfo*>(device.classes[c]);
      for (int b = 1; b < buttons->state.mask_len * 8 && b <= buttons->num_buttons; ++b)
        if (XIMaskIsSet(buttons->state.mask, b)) held.buttons.push_back(static_cast<unsigned>(b));
    }
    if (device.use == XISlaveKeyboard) add_held_keys(display, device.deviceid, held.keys);
  }
  XIFreeDeviceInfo(devices);
  for (auto* list : {&held.keys, &held.buttons}) {
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  return held;
}

Reclaimed reclaim_left_input(Display* display) {
  Reclaimed result;
  std::vector<RunNote> gone;
  update_notes(display, [&](std::vector<RunNote>& notes) {
    std::erase_if(notes, [&](const RunNote& n) {
      if (run_state(n) != RunState::kGone) return false;
      gone.push_back(n);
      return true;
    });
    (void)own_note(notes);
  });
  result.runs = static_cast<int>(gone.size());
  if (gone.empty()) return result;
  // Released first, while a held keycode still carries the keysym it was pressed with.
  if (const auto held = xtest_held(display)) {
    for (const unsigned code : held->keys) XTestFakeKeyEvent(display, code, False, CurrentTime);
    for (const unsigned button : held->buttons) XTestFakeButtonEvent(display, button, False, CurrentTime);
    result.released = *held;
    XSync(display, False);
  }
  for (const auto& run : gone)
    for (const auto& k : run.keycodes)
      if (give_back(display, k)) result.keycodes.push_back(k.code);
  XSync(display, False);
  return result;
}

void note_bound(Display* display, const std::vector<BoundKeycode>& keycodes) {
  update_notes(display, [&](std::vector<RunNote>& notes) {
    auto& keys = own_note(notes).keycodes;
    for (const auto& keycode : keycodes) {
      std::erase_if(keys, [&](const BoundKeycode& k) { return k.code == keycode.code; });
      keys.push_back(keycode);
    }
  });
}

void note_given_back(Display* display, const std::vector<unsigned>& codes) {
  update_notes(display, [&](std::vector<RunNote>& notes) {
    const RunNote me = this_run();
    for (auto& n : notes)
      if (same_run(n, me))
        std::erase_if(n.keycodes, [&](const BoundKeycode& k) {
          return std::find(codes.begin(), codes.end(), k.code) != codes.end();
        });
  });
}

void note_run_ended(Display* display) {
  update_notes(display, [&](std::vector<RunNote>& notes) {
    const RunNote me = this_run();
    std::erase_if(notes, [&](const RunNote& n) { return same_run(n, me); });
  });
}

}  // namespace vistelo::platform::x11

namespace vistelo::platform {

namespace {

std::string list(const std::vector<unsigned>& values) {
  std::string text;
  for (const unsigned v : values) {
    if (!text.empty()) text += ' ';
    text += std::to_string(v);
  }
  return text.empty() ? "none" : text;
}

}  // namespace

void X11Services::reclaim_left_input() {
  x11::XlibScope scope;
  Display* display = x11::open_private_connection();
  if (display == nullptr) return;
  const auto r = x11::reclaim_left_input(display);
  XCloseDisplay(display);
  if (r.runs == 0) return;
  std::fprintf(stderr,
               "input: %d earlier run(s) ended without letting go: released keys %s and buttons %s, gave back "
               "keycodes %s\n",
               r.runs, list(r.released.keys).c_str(), list(r.released.buttons).c_str(), list(r.keycodes).c_str());
}

void X11Services::end_input_run() {
  x11::SpareKeycodes::instance().give_back_all();
  x11::XlibScope scope;
  Display* display = x11::open_private_connection();
  if (display == nullptr) return;
  x11::note_run_ended(display);
  XCloseDisplay(display);
}

}  // namespace vistelo::platform
