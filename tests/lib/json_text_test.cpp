#include "lib/json_text.h"

#include <gtest/gtest.h>

namespace vistelo {
namespace {

TEST(RawMember, FindsTheMemberTextUnchanged) {
  struct Case {
    const char* text;
    const char* key;
    std::optional<std::string_view> raw;
  };
  const Case cases[] = {
      {R"({"cmd":"x","args":{"a":1,"a":2}})", "args", R"({"a":1,"a":2})"},
      {R"({ "args" : [1, {"b":"}"}] , "z":0})", "args", R"([1, {"b":"}"}])"},
      {R"({"cmd":"a\"rgs","x":1})", "args", std::nullopt},
      {R"({"\u0061rgs":true})", "args", "true"},
      {R"({"args":null,"args":1})", "args", "null"},
      {R"({"args":-1.5e3})", "args", "-1.5e3"},
      {R"({})", "args", std::nullopt},
      {R"([{"args":1}])", "args", std::nullopt},
      {R"({"args":{"unterminated":)", "args", std::nullopt},
      {R"({"a":"\\","args":"v"})", "args", R"("v")"},
  };
  for (const auto& c : cases) EXPECT_EQ(raw_member(c.text, c.key), c.raw) << c.text;
}

}  // namespace
}  // namespace vistelo
