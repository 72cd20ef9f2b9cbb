#pragma once
// The supporter's input events as they arrive on the "input" channel, and their decoder. A key given
// twice in an event must be refused, which a parsed JSON object can no longer show: the decoder reads
// the event's entries as the arguments' reader kept them.
#include <string>
#include <string_view>
#include <variant>

#include "lib/command_args.h"
#include "lib/result.h"

namespace vistelo::input {

struct MouseMove {
  double x = 0;
  double y = 0;
};

// A press and a release carry the same fields; two types keep them apart in RemoteInputEvent.
struct MouseButtonFields {
  double x = 0;
  double y = 0;
  std::string button;
};
struct MouseDown : MouseButtonFields {};
struct MouseUp : MouseButtonFields {};

struct MouseWheel {
  double delta_x = 0;
  double delta_y = 0;
  double x = 0;
  double y = 0;
};

struct KeyFields {
  std::string key;
  std::string code;
  bool ctrl_key = false;
  bool alt_key = false;
  bool shift_key = false;
  bool meta_key = false;
};
struct KeyDown : KeyFields {};
struct KeyUp : KeyFields {};

struct Text {
  std::string text;
};

using RemoteInputEvent = std::variant<MouseMove, MouseDown, MouseUp, MouseWheel, KeyDown, KeyUp, Text>;

// Decodes the member `event` of a command's arguments, from the document they were read into (a key
// the event names twice is still seen there). The error is the decoding text alone (the caller adds
// which argument and command it concerns). When the object names `event` more than once, the last
// one counts, as everywhere else in the arguments.
Result<RemoteInputEvent> decode_event_argument(const CommandArgs& args);
// The same from the argument object's JSON text.
Result<RemoteInputEvent> decode_event_argument(std::string_view args_json);

// Decodes one event given as its own JSON text.
Result<RemoteInputEvent> decode_remote_input_event(std::string_view event_json);

}  // namespace vistelo::input
