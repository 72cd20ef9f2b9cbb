#include "lib/command_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/json_text.h"

#include "support/argument_shapes.h"
#include "support/test_app.h"

namespace vistelo {
namespace {

std::u16string typed(platform::FakeServices& fake) {
  std::u16string out;
  for (const auto& e : fake.posted_events())
    if (e.kind == platform::PostedEvent::Kind::Text && e.down) out += e.text;
  return out;
}

TEST(CommandArgs, NestingShapesGetTheirAnswers) {
  for (const auto& shape : testing::argument_shapes()) {
    testing::TestApp app;
    app.share();
    const auto answer = app.call("inject_input", shape.args);
    EXPECT_EQ(answer.ok, shape.ok) << shape.name << ": " << answer.payload;
    if (shape.ok) {
      EXPECT_EQ(typed(*app.fake), shape.typed) << shape.name;
    } else {
      EXPECT_EQ(answer.payload, shape.answer) << shape.name;
      EXPECT_TRUE(app.fake->posted_events().empty()) << shape.name;
    }
  }
}

// The limit holds for every command and is checked before a key is looked up.
TEST(CommandArgs, TooDeepIsAnArgumentErrorOfTheKeyAsked) {
  testing::TestApp app;
  const auto deep = R"({"congested":true,"x":)" + testing::repeat("[", 100) + testing::repeat("]", 100) + "}";
  const auto answer = app.call("frame_ack", deep);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.payload, "invalid args `congested` for command `frame_ack`: the arguments nest deeper than 64 levels");
  EXPECT_FALSE(app.control().congested.load());
  // A command without arguments does not look.
  EXPECT_TRUE(app.call("request_keyframe", deep).ok);
}

// The argument text is the document, all of it: nothing may follow the object, and a raw NUL byte (which
// the JSON library would take for the end) does not end it. A text over the size bound is refused
// before anything reads it, even when all it adds is white space.
TEST(CommandArgs, TheWholeTextWithinItsBoundIsTheDocument) {
  const std::string event = R"({"event":{"type":"text","text":"ok"}})";
  const std::string not_object = "invalid args `event` for command `inject_input`: the arguments are not a JSON object";
  const std::string too_long =
      "invalid args `event` for command `inject_input`: the arguments are longer than 1048576 bytes";
  struct Row {
    const char* name;
    std::string args;
    std::string answer;  // empty: injected
  };
  const std::vector<Row> rows = {
      {"the document alone", event, ""},
      {"white space after it, within the bound", event + std::string(1000, ' '), ""},
      {"a raw NUL and a second document after it", event + std::string(1, '\0') + R"({"event":"garbage")", not_object},
      {"a raw NUL alone after it", event + std::string(1, '\0'), not_object},
      {"a raw NUL inside a string", R"({"event":{"type":"text","text":"o)" + std::string(1, '\0') + R"(k"}})",
       not_object},
      {"a second document after it", event + event, not_object},
      {"white space up to one byte over the bound", event + std::string(kMaxArgumentBytes + 1 - event.size(), ' '),
       too_long},
      {"white space up to the bound", event + std::string(kMaxArgumentBytes - event.size(), ' '), ""},
  };
  for (const auto& row : rows) {
    testing::TestApp app;
    app.share();
    const auto answer = app.call("inject_input", row.args);
    EXPECT_EQ(answer.ok, row.answer.empty()) << row.name << ": " << answer.payload;
    EXPECT_EQ(typed(*app.fake), row.answer.empty() ? u"ok" : u"") << row.name;
    if (!row.answer.empty()) {
      EXPECT_EQ(answer.payload, row.answer) << row.name;
    }
  }
}

TEST(CommandArgs, DuplicateKeysKeepTheLastValue) {
  const CommandArgs args("c", R"({"a":1,"b":{"x":1,"x":2},"a":"two"})");
  EXPECT_EQ(args.string("a"), "two");
  EXPECT_EQ(args.value("b").dump(), R"({"x":2})");
  // The entries as written keep both: a decoder that must refuse a key given twice sees it.
  const auto written = args.entries("b");
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].first, "x");
  EXPECT_EQ(*written[0].second, 1);
  EXPECT_EQ(written[1].first, "x");
  EXPECT_EQ(*written[1].second, 2);
}

}  // namespace
}  // namespace vistelo
