#include "lib/json_text.h"

#include <gtest/gtest.h>

#include "support/argument_shapes.h"

namespace vistelo {
namespace {

TEST(MemberText, WritesTheMemberOutWithEveryEntry) {
  struct Case {
    const char* text;
    const char* key;
    std::optional<std::string> written;
  };
  const Case cases[] = {
      {R"({"cmd":"x","args":{"a":1,"a":2}})", "args", R"({"a":1,"a":2})"},
      {R"({ "args" : [1, {"b":"}"}, [], {}] , "z":0})", "args", R"([1,{"b":"}"},[],{}])"},
      {R"({"cmd":"a\"rgs","x":1})", "args", std::nullopt},
      {R"({"\u0061rgs":true})", "args", "true"},
      {R"({"args":null,"args":1})", "args", "1"},
      {R"({"args":-1.5e3,"z":18446744073709551615})", "args", "-1.5e3"},
      {R"({"args":[-3,18446744073709551615,"\n"]})", "args", R"([-3,18446744073709551615,"\n"])"},
      {R"({})", "args", std::nullopt},
      {R"([{"args":1}])", "args", std::nullopt},
      {R"({"args":{"unterminated":)", "args", std::nullopt},
      {R"({"args":1} trailing)", "args", std::nullopt},
      {R"({"a":"\\","args":"v"})", "args", R"("v")"},
      {R"({"args":"\ud83d!"})", "args", "\"\xEF\xBF\xBD!\""},
  };
  for (const auto& c : cases) EXPECT_EQ(member_text(c.text, c.key), c.written) << c.text;
  // Depth is no matter here: the text is written out as deep as it came.
  const auto deep = testing::repeat("[", 20000) + testing::repeat("]", 20000);
  EXPECT_EQ(member_text(R"({"args":)" + deep + "}", "args"), deep);
}

TEST(LoneSurrogates, BecomeTheReplacementCharacter) {
  struct Case {
    const char* text;
    std::optional<std::string> fixed;
  };
  const Case cases[] = {
      {R"("\ud83d")", R"("\ufffd")"},
      {R"("\uDE00")", R"("\ufffd")"},
      {R"("\ud83d\ude00")", std::nullopt},
      {R"("\ud83d\ud83d\ude00")", R"("\ufffd\ud83d\ude00")"},
      {R"("\ude00\ud83d")", R"("\ufffd\ufffd")"},
      {R"("\\ud83d")", std::nullopt},
      {R"({"\ud800":"\"\udfff"})", R"({"\ufffd":"\"\ufffd"})"},
      {R"(\ud83d)", std::nullopt},  // outside a string: the parser refuses it
      {R"("\ud83")", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(replace_lone_surrogates(c.text), c.fixed) << c.text;
}

TEST(CheckJson, StopsAtTheDepthLimit) {
  EXPECT_EQ(check_json(testing::repeat("[", 64) + testing::repeat("]", 64), 64), JsonCheck::Ok);
  EXPECT_EQ(check_json(testing::repeat("[", 65) + testing::repeat("]", 65), 64), JsonCheck::TooDeep);
  // Too deep is found before the text is over.
  EXPECT_EQ(check_json(testing::repeat("{\"a\":", 100), 64), JsonCheck::TooDeep);
  EXPECT_EQ(check_json(testing::repeat("[", 10), 64), JsonCheck::Malformed);
  EXPECT_EQ(check_json(R"(["\ud83d"])", 64), JsonCheck::Ok);
}

}  // namespace
}  // namespace vistelo
