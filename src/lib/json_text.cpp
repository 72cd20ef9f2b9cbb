#include "lib/json_text.h"

#include <unordered_map>

namespace vistelo {
namespace {

using Json = nlohmann::ordered_json;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the escape "\uXXXX" at `at`, or -1.
int escaped_unit(std::string_view s, std::size_t at) {
  if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int d = hex_digit(s[i]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

bool is_high(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Every reader below: the events it does not care for are accepted and dropped.
class Events : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_object() override { return true; }
  bool end_array() override { return true; }
  bool key(string_t&) override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

template <class Handler>
bool run(std::string_view text, Handler& handler) {
  // The library takes a NUL byte for the end of the input; a raw one is never part of JSON.
  if (text.find('\0') != std::string_view::npos) return false;
  const auto fixed = replace_lone_surrogates(text);
  const std::string_view input = fixed ? std::string_view(*fixed) : text;
  return Json::sax_parse(input.begin(), input.end(), &handler);
}

class DepthCheck : public Events {
 public:
  explicit DepthCheck(std::size_t max_depth) : max_(max_depth) {}
  bool start_object(std::size_t) override { return open(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool too_deep() const { return too_deep_; }

 private:
  bool open() {
    if (++depth_ > max_) too_deep_ = true;
    return !too_deep_;
  }
  bool close() {
    --depth_;
    return true;
  }
  std::size_t max_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

// Builds the document with an explicit stack. The library's own builder inserts each member with a
// search through the members before it, and copies whole subtrees when an object's storage grows.
class Builder : public Events {
 public:
  explicit Builder(std::size_t max_depth) : max_(max_depth) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }
  bool key(string_t& k) override {
    stack_.back().key = std::move(k);
    return true;
  }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }

  bool end_object() override {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    Json object = Json::object();
    auto& members = object.get_ref<Json::object_t&>();
    members.reserve(frame.members.size());
    for (auto& [k, v] : frame.members) members.emplace_back(std::move(k), std::move(v));
    if (frame.written) pending_written_ = std::move(frame.written);
    return put(std::move(object));
  }

  bool end_array() override {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    Json array = Json::array();
    array.get_ref<Json::array_t&>() = std::move(frame.elements);
    return put(std::move(array));
  }

  bool too_deep() const { return too_deep_; }
  std::optional<JsonDocument> take() {
    if (!result_) return std::nullopt;
    return JsonDocument{std::move(*result_), std::move(repeated_)};
  }

 private:
  struct Frame {
    bool object = false;
    std::string key;
    std::vector<std::pair<std::string, Json>> members;
    std::unordered_map<std::string, std::size_t> index;
    std::vector<Json> elements;
    // The entries as written, kept from the first key given twice on, in a member's object only.
    std::optional<JsonEntries> written;
  };

  bool open(bool object) {
    if (stack_.size() >= max_) {
      too_deep_ = true;
      return false;
    }
    stack_.emplace_back();
    stack_.back().object = object;
    return true;
  }

  // A member's value of the top-level object: the objects of those keep their written entries.
  bool in_member_object() const { return stack_.size() == 2 && stack_[0].object; }

  bool put(Json v) {
    std::optional<JsonEntries> written = std::exchange(pending_written_, std::nullopt);
    if (stack_.empty()) {
      result_ = std::move(v);
      return true;
    }
    Frame& f = stack_.back();
    if (!f.object) {
      f.elements.push_back(std::move(v));
      return true;
    }
    if (stack_.size() == 1) {
      // The last member of a name counts, so a later one without repeats takes its record away.
      if (written)
        repeated_[f.key] = std::move(*written);
      else
        repeated_.erase(f.key);
    }
    const auto [it, fresh] = f.index.try_emplace(f.key, f.members.size());
    if (!fresh && in_member_object() && !f.written) f.written.emplace(f.members.begin(), f.members.end());
    if (f.written) f.written->emplace_back(f.key, v);
    if (fresh) {
      f.members.emplace_back(std::move(f.key), std::move(v));
    } else {
      f.members[it->second].second = std::move(v);
    }
    return true;
  }

  std::size_t max_;
  std::vector<Frame> stack_;
  std::optional<Json> result_;
  std::optional<JsonEntries> pending_written_;
  std::map<std::string, JsonEntries, std::less<>> repeated_;
  bool too_deep_ = false;
};

// Writes the events it is given back out as JSON text.
class Writer {
 public:
  void reset() {
    out_.clear();
    first_.clear();
    after_key_ = false;
  }
  void scalar(std::string_view text) {
    separate();
    out_ += text;
  }
  void string(const std::string& s) { scalar(Json(s).dump()); }
  void open(char c) {
    separate();
    out_ += c;
    first_.push_back(true);
  }
  void close(char c) {
    out_ += c;
    first_.pop_back();
  }
  void key(const std::string& k) {
    separate();
    out_ += Json(k).dump();
    out_ += ':';
    after_key_ = true;
  }
  std::string take() { return std::move(out_); }

 private:
  void separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (first_.empty()) return;
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
  std::string out_;
  std::vector<bool> first_;
  bool after_key_ = false;
};

// Depth 1 is inside the top-level object, depth 2 inside the wanted member's value. Entries are kept
// down to depth 2; the text, when asked for, is kept whole.
class MemberReader : public Events {
 public:
  MemberReader(std::string_view key, bool entries, bool text) : key_(key), want_entries_(entries), want_text_(text) {}

  bool null() override { return scalar(Json(nullptr), "null"); }
  bool boolean(bool v) override { return scalar(Json(v), v ? "true" : "false"); }
  bool number_integer(number_integer_t v) override { return scalar(Json(v), std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(Json(v), std::to_string(v)); }
  bool number_float(number_float_t v, const string_t& raw) override { return scalar(Json(v), raw); }
  bool string(string_t& v) override {
    if (want_text_ && in_member_) text_.string(v);
    return scalar(Json(std::move(v)), {});
  }
  bool binary(binary_t&) override { return scalar(Json::binary({}), "[]"); }

  bool start_object(std::size_t) override { return open(JsonMember::Kind::Object); }
  bool start_array(std::size_t) override { return open(JsonMember::Kind::Array); }
  bool end_object() override { return close('}'); }
  bool end_array() override { return close(']'); }

  bool key(string_t& k) override {
    if (depth_ == 1) {
      commit();
      in_member_ = k == key_;
      if (in_member_ && want_text_) text_.reset();
    } else if (in_member_) {
      if (want_text_) text_.key(k);
      if (depth_ == 2) pending_key_ = std::move(k);
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    failed_ = true;
    return false;
  }

  bool usable() const { return !failed_ && top_is_object_ && found_; }
  std::optional<JsonMember> take_member() {
    if (!usable()) return std::nullopt;
    return std::move(last_);
  }
  std::optional<std::string> take_text() {
    if (!usable()) return std::nullopt;
    return std::move(last_text_);
  }

 private:
  bool scalar(Json v, std::string_view text) {
    if (!in_member_) return true;
    if (want_text_ && !text.empty()) text_.scalar(text);
    if (!want_entries_) return true;
    if (depth_ == 1) {
      captured_ = JsonMember{};
      captured_.scalar = std::move(v);
    } else if (depth_ == 2) {
      add(std::move(v));
    }
    return true;
  }

  bool open(JsonMember::Kind kind) {
    if (depth_ == 0) {
      top_is_object_ = kind == JsonMember::Kind::Object;
    } else if (in_member_) {
      if (want_text_) text_.open(kind == JsonMember::Kind::Object ? '{' : '[');
      if (want_entries_ && depth_ == 1) {
        captured_ = JsonMember{};
        captured_.kind = kind;
      } else if (want_entries_ && depth_ == 2) {
        add(kind == JsonMember::Kind::Object ? Json::object() : Json::array());
      }
    }
    ++depth_;
    return true;
  }

  bool close(char c) {
    --depth_;
    if (depth_ == 0) {
      commit();
    } else if (in_member_ && want_text_) {
      text_.close(c);
    }
    return true;
  }

  void add(Json v) {
    if (captured_.kind == JsonMember::Kind::Object)
      captured_.members.emplace_back(std::move(pending_key_), std::move(v));
    else
      captured_.elements.push_back(std::move(v));
  }

  // The previous top-level member has ended; a later member of the same name replaces it.
  void commit() {
    if (in_member_) {
      found_ = true;
      if (want_entries_) last_ = std::move(captured_);
      if (want_text_) last_text_ = text_.take();
    }
    in_member_ = false;
    captured_ = JsonMember{};
  }

  std::string key_;
  bool want_entries_;
  bool want_text_;
  std::size_t depth_ = 0;
  bool in_member_ = false;
  bool top_is_object_ = false;
  bool failed_ = false;
  bool found_ = false;
  std::string pending_key_;
  JsonMember captured_;
  std::optional<JsonMember> last_;
  Writer text_;
  std::optional<std::string> last_text_;
};

}  // namespace

std::optional<std::string> replace_lone_surrogates(std::string_view s) {
  std::optional<std::string> out;
  bool in_string = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (!in_string) {
      in_string = c == '"';
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = false;
      ++i;
      continue;
    }
    if (c != '\\') {
      ++i;
      continue;
    }
    const int unit = escaped_unit(s, i);
    if (unit < 0) {
      i += 2;  // any other escape; a malformed one is the parser's to refuse
      continue;
    }
    if (is_high(unit) && is_low(escaped_unit(s, i + 6))) {
      i += 12;
      continue;
    }
    if (is_high(unit) || is_low(unit)) {
      if (!out) out.emplace(s);
      out->replace(i, 6, "\\ufffd");
    }
    i += 6;
  }
  return out;
}

JsonCheck check_json(std::string_view text, std::size_t max_depth) {
  DepthCheck check(max_depth);
  if (run(text, check)) return JsonCheck::Ok;
  return check.too_deep() ? JsonCheck::TooDeep : JsonCheck::Malformed;
}

std::optional<nlohmann::ordered_json> parse_ordered(std::string_view text, std::size_t max_depth) {
  auto read = read_document(text, max_depth);
  if (!read.document) return std::nullopt;
  return std::move(read.document->value);
}

JsonRead read_document(std::string_view text, std::size_t max_depth) {
  Builder builder(max_depth);
  if (!run(text, builder)) return {builder.too_deep() ? JsonCheck::TooDeep : JsonCheck::Malformed, std::nullopt};
  return {JsonCheck::Ok, builder.take()};
}

std::optional<JsonMember> read_member(std::string_view object_text, std::string_view key) {
  MemberReader reader(key, true, false);
  if (!run(object_text, reader)) return std::nullopt;
  return reader.take_member();
}

std::optional<std::string> member_text(std::string_view object_text, std::string_view key) {
  MemberReader reader(key, false, true);
  if (!run(object_text, reader)) return std::nullopt;
  return reader.take_text();
}

}  // namespace vistelo
