#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/remote_input_event.h"
#include "support/test_app.h"

namespace vistelo::input {
namespace {

struct ErrorCase {
  const char* event;
  const char* error;
};

const char kTags[] =
    "expected one of `mouse_move`, `mouse_down`, `mouse_up`, `mouse_wheel`, `key_down`, `key_up`, `text`";

const std::vector<ErrorCase> kErrorCases = {
    // the tag
    {R"({"x":0,"y":0})", "missing field `type`"},
    {R"({"type":"mouse_move","type":"mouse_move","x":0,"y":0})", "duplicate field `type`"},
    {R"({"type":5,"x":0,"y":0})", "invalid type: integer 5, expected variant identifier"},
    {R"({"type":null})", "invalid type: null, expected variant identifier"},
    {R"({"type":["mouse_move"]})", "invalid type: sequence, expected variant identifier"},
    {R"({"type":"Mouse_move","x":0,"y":0})", "unknown variant `Mouse_move`, "},
    {R"({"type":"scroll"})", "unknown variant `scroll`, "},
    // a tag error is found before any field error, wherever the tag stands
    {R"({"x":"1","type":"nope"})", "unknown variant `nope`, "},
    {R"({"type":"bogus","type":"mouse_move"})", "unknown variant `bogus`, "},
    // fields
    {R"({"type":"mouse_move","x":0.5})", "missing field `y`"},
    {R"({"type":"mouse_move"})", "missing field `x`"},
    {R"({"type":"mouse_wheel"})", "missing field `deltaX`"},
    {R"({"type":"mouse_down","x":0,"y":0})", "missing field `button`"},
    {R"({"type":"key_down","key":"a","code":"KeyA","ctrlKey":false,"altKey":false,"shiftKey":false})",
     "missing field `metaKey`"},
    {R"({"type":"text"})", "missing field `text`"},
    {R"({"type":"mouse_move","x":0,"x":1,"y":0})", "duplicate field `x`"},
    {R"({"x":0,"x":1,"type":"mouse_move"})", "duplicate field `x`"},
    {R"({"type":"mouse_move","x":"1","y":0})", "invalid type: string \"1\", expected f64"},
    {R"({"type":"mouse_move","x":true,"y":0})", "invalid type: boolean true, expected f64"},
    {R"({"type":"mouse_move","x":null,"y":0})", "invalid type: null, expected f64"},
    {R"({"type":"mouse_move","x":{"v":1},"y":0})", "invalid type: map, expected f64"},
    {R"({"type":"mouse_down","x":0,"y":0,"button":1})", "invalid type: integer 1, expected a string"},
    {R"({"type":"key_up","key":"a","code":"KeyA","ctrlKey":1,"altKey":false,"shiftKey":false,"metaKey":false})",
     "invalid type: integer 1, expected a boolean"},
    {R"({"type":"text","text":null})", "invalid type: null, expected a string"},
    {R"({"type":"text","text":[]})", "invalid type: sequence, expected a string"},
    // the first wrong field in entry order wins over a missing one
    {R"({"type":"mouse_wheel","y":"up"})", "invalid type: string \"up\", expected f64"},
    // neither object nor array
    {R"("mouse_move")", "invalid type: string \"mouse_move\", expected internally tagged enum RemoteInputEvent"},
    {R"(1.5)", "invalid type: floating point 1.5, expected internally tagged enum RemoteInputEvent"},
    {R"(null)", "invalid type: null, expected internally tagged enum RemoteInputEvent"},
    {R"(false)", "invalid type: boolean false, expected internally tagged enum RemoteInputEvent"},
    // the array form
    {R"([])", "missing field `type`"},
    {R"([7])", "invalid type: integer 7, expected variant identifier"},
    {R"(["mouse_move"])", "invalid length 0, expected struct variant RemoteInputEvent::MouseMove with 2 elements"},
    {R"(["mouse_down",0,0])", "invalid length 2, expected struct variant RemoteInputEvent::MouseDown with 3 elements"},
    {R"(["text"])", "invalid length 0, expected struct variant RemoteInputEvent::Text with 1 element"},
    {R"(["text","a","b"])", "invalid length 2, expected struct variant RemoteInputEvent::Text with 1 element"},
    {R"(["mouse_move",0,0,0])",
     "invalid length 3, expected struct variant RemoteInputEvent::MouseMove with 2 elements"},
    {R"(["mouse_move","0",0])", "invalid type: string \"0\", expected f64"},
    {R"(["Text","a"])", "unknown variant `Text`, "},
};

TEST(Decoder, RefusesWithExactTexts) {
  for (const auto& row : kErrorCases) {
    SCOPED_TRACE(row.event);
    auto decoded = decode_remote_input_event(row.event);
    ASSERT_FALSE(decoded.ok());
    std::string expected = row.error;
    if (expected.rfind("unknown variant", 0) == 0) expected += kTags;
    EXPECT_EQ(decoded.error(), expected);
  }
}

TEST(Decoder, ReadsEveryVariantInBothForms) {
  auto move = decode_remote_input_event(R"({"y":0.25,"type":"mouse_move","x":1,"ts":1712,"button":"left"})");
  ASSERT_TRUE(move.ok()) << move.error();
  ASSERT_TRUE(std::holds_alternative<MouseMove>(*move));
  EXPECT_EQ(std::get<MouseMove>(*move).x, 1.0);  // an integer is taken as a float
  EXPECT_EQ(std::get<MouseMove>(*move).y, 0.25);

  auto down = decode_remote_input_event(R"({"type":"mouse_down","x":2,"y":-1,"button":"Right"})");
  ASSERT_TRUE(down.ok()) << down.error();
  EXPECT_EQ(std::get<MouseDown>(*down).button, "Right");  // passed on as given; injection decides
  EXPECT_EQ(std::get<MouseDown>(*down).x, 2.0);           // no range check here

  auto wheel = decode_remote_input_event(R"(["mouse_wheel",-1,120.5,0.5,0.5])");
  ASSERT_TRUE(wheel.ok()) << wheel.error();
  EXPECT_EQ(std::get<MouseWheel>(*wheel).delta_x, -1.0);
  EXPECT_EQ(std::get<MouseWheel>(*wheel).delta_y, 120.5);

  auto key = decode_remote_input_event(
      R"({"type":"key_up","metaKey":true,"shiftKey":false,"altKey":true,"ctrlKey":false,"code":"KeyC","key":"c"})");
  ASSERT_TRUE(key.ok()) << key.error();
  const auto& up = std::get<KeyUp>(*key);
  EXPECT_EQ(up.key, "c");
  EXPECT_EQ(up.code, "KeyC");
  EXPECT_FALSE(up.ctrl_key);
  EXPECT_TRUE(up.alt_key);
  EXPECT_FALSE(up.shift_key);
  EXPECT_TRUE(up.meta_key);

  auto key_array = decode_remote_input_event(R"(["key_down","Enter","Enter",false,false,true,false])");
  ASSERT_TRUE(key_array.ok()) << key_array.error();
  EXPECT_TRUE(std::get<KeyDown>(*key_array).shift_key);

  auto text = decode_remote_input_event(R"(["text","안녕 \ud83d\ude00"])");
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(std::get<Text>(*text).text, "안녕 \xF0\x9F\x98\x80");

  // Fields of other variants, and a `type`-less nested object, are just ignored.
  auto ignored = decode_remote_input_event(R"({"type":"text","text":"","x":"no","meta":{"type":5}})");
  ASSERT_TRUE(ignored.ok()) << ignored.error();
}

TEST(Decoder, CommandPrefixesTheText) {
  testing::TestApp app;
  const auto answer = app.call("inject_input", R"({"event":{"type":"mouse_move","x":"1","y":0}})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.payload, "invalid args `event` for command `inject_input`: invalid type: string \"1\", expected f64");
  EXPECT_TRUE(app.fake->posted_events().empty());

  const auto missing = app.call("inject_input", R"({"evt":{"type":"mouse_move","x":0,"y":0}})");
  EXPECT_EQ(missing.payload, "invalid args `event` for command `inject_input`: missing required key `event`");

  const auto short_array = app.call("inject_input", R"({"event":["text"]})");
  EXPECT_EQ(short_array.payload,
            "invalid args `event` for command `inject_input`: invalid length 0, expected struct variant "
            "RemoteInputEvent::Text with 1 element");

  // A duplicate inside the event is seen, though the parsed arguments would have kept only one.
  const auto duplicate = app.call("inject_input", R"({"event":{"type":"text","text":"a","text":"b"}})");
  EXPECT_EQ(duplicate.payload, "invalid args `event` for command `inject_input`: duplicate field `text`");
  EXPECT_TRUE(app.fake->posted_events().empty());

  // The other arguments may hold anything, nested deeply, also keys named like the event's.
  const auto ok = app.call("inject_input", R"({"x":[[{"event":1}]],"event":{"type":"text","text":"a"},"type":3})");
  EXPECT_TRUE(ok.ok) << ok.payload;
  EXPECT_EQ(ok.payload, "null");
}

}  // namespace
}  // namespace vistelo::input
