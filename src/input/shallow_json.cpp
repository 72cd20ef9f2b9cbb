#include "input/shallow_json.h"

namespace vistelo::input {
namespace {

using Json = nlohmann::ordered_json;

// Depth 1 is inside the top-level object, depth 2 inside the wanted member's value; anything deeper is
// only counted, so deeply nested input costs neither memory nor recursion.
class MemberReader : public nlohmann::json_sax<Json> {
 public:
  explicit MemberReader(std::string_view key) : key_(key) {}

  bool null() override { return scalar(Json(nullptr)); }
  bool boolean(bool v) override { return scalar(Json(v)); }
  bool number_integer(number_integer_t v) override { return scalar(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(Json(v)); }
  bool string(string_t& v) override { return scalar(Json(v)); }
  bool binary(binary_t&) override { return scalar(Json::binary({})); }

  bool start_object(std::size_t) override { return open(ShallowValue::Kind::Object); }
  bool start_array(std::size_t) override { return open(ShallowValue::Kind::Array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (depth_ == 1) {
      commit();
      in_member_ = k == key_;
    } else if (depth_ == 2 && in_member_) {
      pending_key_ = k;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    failed_ = true;
    return false;
  }

  std::optional<ShallowValue> take() {
    if (failed_ || !top_is_object_) return std::nullopt;
    return std::move(last_);
  }

 private:
  bool scalar(Json v) {
    if (depth_ == 1 && in_member_) {
      captured_ = ShallowValue{};
      captured_.scalar = std::move(v);
    } else if (depth_ == 2 && in_member_) {
      add(std::move(v));
    }
    return true;
  }

  bool open(ShallowValue::Kind kind) {
    if (depth_ == 0) {
      top_is_object_ = kind == ShallowValue::Kind::Object;
    } else if (depth_ == 1 && in_member_) {
      captured_ = ShallowValue{};
      captured_.kind = kind;
    } else if (depth_ == 2 && in_member_) {
      add(kind == ShallowValue::Kind::Object ? Json::object() : Json::array());
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 0) commit();
    return true;
  }

  void add(Json v) {
    if (captured_.kind == ShallowValue::Kind::Object)
      captured_.members.emplace_back(pending_key_, std::move(v));
    else
      captured_.elements.push_back(std::move(v));
  }

  // The previous top-level member has ended; a later member of the same name replaces it.
  void commit() {
    if (in_member_) last_ = std::move(captured_);
    in_member_ = false;
    captured_ = ShallowValue{};
  }

  std::string key_;
  int depth_ = 0;
  bool in_member_ = false;
  bool top_is_object_ = false;
  bool failed_ = false;
  std::string pending_key_;
  ShallowValue captured_;
  std::optional<ShallowValue> last_;
};

}  // namespace

std::optional<ShallowValue> read_member_shallow(std::string_view json_text, std::string_view key) {
  MemberReader reader(key);
  if (!Json::sax_parse(json_text.begin(), json_text.end(), &reader)) return std::nullopt;
  return reader.take();
}

}  // namespace vistelo::input
