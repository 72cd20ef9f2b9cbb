#include "lib/json_text.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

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

// A NUL byte ends the input for the JSON library; every reader here refuses it instead.
TEST(JsonReaders, ARawNulIsNoEndOfTheText) {
  const std::string texts[] = {std::string(R"({"args":1})") + '\0' + "junk", std::string(R"({"args":1})") + '\0',
                               std::string(R"({"args":"a)") + '\0' + R"(b"})"};
  for (const auto& text : texts) {
    EXPECT_EQ(check_json(text, 64), JsonCheck::Malformed);
    EXPECT_FALSE(parse_ordered(text, 64));
    EXPECT_FALSE(read_member(text, "args"));
    EXPECT_FALSE(member_text(text, "args"));
  }
}

// The written entries of a member's object are kept only when a key repeats, and the last member of a
// name decides.
TEST(ReadDocument, KeepsTheWrittenEntriesOfAMembersObjectWithARepeatedKey) {
  struct Case {
    const char* text;
    std::map<std::string, std::string> repeated;  // member -> its entries written out as "k=v,"
  };
  const Case cases[] = {
      {R"({"e":{"a":1,"b":2}})", {}},
      {R"({"e":{"a":1,"b":2,"a":3}})", {{"e", "a=1,b=2,a=3,"}}},
      {R"({"e":{"a":1,"a":2},"e":{"a":3}})", {}},
      {R"({"e":{"a":3},"e":{"a":1,"a":2}})", {{"e", "a=1,a=2,"}}},
      {R"({"e":{"a":1,"a":2},"e":5})", {}},
      {R"({"e":{"x":{"a":1,"a":2}}})", {}},  // deeper objects are not kept
      {R"([{"a":1,"a":2}])", {}},
  };
  for (const auto& c : cases) {
    const auto read = read_document(c.text, 64);
    ASSERT_EQ(read.check, JsonCheck::Ok) << c.text;
    std::map<std::string, std::string> got;
    for (const auto& [member, entries] : read.document->repeated)
      for (const auto& [k, v] : entries) got[member] += k + "=" + v.dump() + ",";
    EXPECT_EQ(got, c.repeated) << c.text;
  }
  EXPECT_EQ(read_document(testing::repeat("[", 65) + testing::repeat("]", 65), 64).check, JsonCheck::TooDeep);
  EXPECT_EQ(read_document("[1] [2]", 64).check, JsonCheck::Malformed);
}

}  // namespace
}  // namespace vistelo
