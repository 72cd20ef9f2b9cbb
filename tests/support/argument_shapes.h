#pragma once
// Argument texts that once crashed or held the command thread, with the answer each must get, for
// every road an argument text takes (the dispatcher, the developer console).
#include <string>
#include <vector>

namespace vistelo::testing {

struct ArgumentShape {
  std::string name;
  std::string args;            // the argument object of inject_input
  bool ok = false;             // answered null (the event was injected)
  std::string answer;          // the error text when not ok
  std::u16string typed;        // ok: the text the event typed, when it types one
};

inline std::string repeat(std::string_view part, std::size_t n) {
  std::string out;
  out.reserve(part.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += part;
  return out;
}

// {"a":{"a":…,"b":0},"b":0}: every level adds a member after a deep one.
inline std::string copy_heavy(std::size_t levels) {
  return repeat("{\"a\":", levels) + "0" + repeat(",\"b\":0}", levels);
}

inline std::vector<ArgumentShape> argument_shapes() {
  const std::string too_deep =
      "invalid args `event` for command `inject_input`: the arguments nest deeper than 64 levels";
  const std::string event = R"("event":{"type":"text","text":"a"})";
  std::vector<ArgumentShape> shapes = {
      {"deep array in the event before another member",
       R"({"event":{"type":"text","text":"a","x":)" + repeat("[", 6978) + repeat("]", 6978) + R"(,"y":0}})", false,
       too_deep, {}},
      {"copy-heavy objects beside the event, 6,279 levels", "{" + event + ",\"a\":" + copy_heavy(6279) + "}", false,
       too_deep, {}},
      // The argument object is level 1: 63 more levels are the most that is read.
      {"nesting at the limit", "{" + event + ",\"x\":" + repeat("[", 63) + repeat("]", 63) + "}", true, {}, u"a"},
      {"nesting one past the limit", "{" + event + ",\"x\":" + repeat("[", 64) + repeat("]", 64) + "}", false,
       too_deep, {}},
      {"lone high surrogate", R"({"event":{"type":"text","text":"a\ud83d"}})", true, {}, u"a\uFFFD"},
      {"lone low surrogate", R"({"event":{"type":"text","text":"\ude00b"}})", true, {}, u"\uFFFDb"},
      {"high surrogate before another high one",
       R"({"event":{"type":"text","text":"\ud83d\ud83d\ude00"}})", true, {}, u"\uFFFD\U0001F600"},
      {"valid pair", R"({"event":{"type":"text","text":"\ud83d\ude00"}})", true, {}, u"\U0001F600"},
      {"lone surrogate in another member's key", R"({"\udc00":1,"event":["text","\\ud83d"]})", true, {},
       u"\\ud83d"},
      {"not an object", R"([{"event":1}])", false,
       "invalid args `event` for command `inject_input`: the arguments are not a JSON object", {}},
  };
  // Wide rather than deep: 90,000 members in the event (just under the size bound), which the library's
  // own builder inserts in quadratic time.
  std::string wide = R"({"event":{"type":"text","text":"w")";
  for (int i = 0; i < 90000; ++i) wide += ",\"k" + std::to_string(i) + "\":0";
  wide += "}}";
  shapes.push_back({"ninety thousand members", wide, true, {}, u"w"});
  // Longer than the bound: refused unread, whatever it holds. The largest text a page can forward
  // (a data channel message of 256 KiB) passes.
  const std::string too_long = "invalid args `event` for command `inject_input`: the arguments are longer than "
                               "1048576 bytes";
  shapes.push_back({"a text event over the size bound",
                    R"({"event":{"type":"text","text":")" + std::string(1u << 20, 'a') + "\"}}", false, too_long, {}});
  shapes.push_back({"the largest text event a data channel carries",
                    R"({"event":{"type":"text","text":")" + std::string(256u << 10, 'b') + "\"}}", true, {},
                    std::u16string(256u << 10, u'b')});
  return shapes;
}

}  // namespace vistelo::testing
