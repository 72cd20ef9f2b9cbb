#include "lib/command_args.h"

#include <gtest/gtest.h>

#include "support/argument_shapes.h"
#include "support/test_app.h"

namespace vistelo {
namespace {

std::u16string typed(platform::FakeServices& fake) {
  std::u16string out;
  for (const auto& e : fake.posted_events())
    if (e.text_set && e.down) out += e.text;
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

TEST(CommandArgs, DuplicateKeysKeepTheLastValue) {
  const CommandArgs args("c", R"({"a":1,"b":{"x":1,"x":2},"a":"two"})");
  EXPECT_EQ(args.string("a"), "two");
  EXPECT_EQ(args.value("b").dump(), R"({"x":2})");
  EXPECT_EQ(args.text(), R"({"a":1,"b":{"x":1,"x":2},"a":"two"})");
}

}  // namespace
}  // namespace vistelo
