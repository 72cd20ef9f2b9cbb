#include "input/remote_input_event.h"

#include <array>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "lib/json_describe.h"
#include "lib/json_text.h"

namespace vistelo::input {
namespace {

using Json = nlohmann::ordered_json;

enum class FieldKind { F64, Bool, String };

struct FieldDef {
  std::string_view name;
  FieldKind kind;
};

struct VariantDef {
  std::string_view tag;
  std::string_view name;
  std::vector<FieldDef> fields;
};

using FieldValue = std::variant<double, bool, std::string>;

// In the order of RemoteInputEvent's alternatives; the order also lists the tags in error texts.
const std::array<VariantDef, 7>& variants() {
  // MouseButtonFields and KeyFields, shared by a press and its release.
  static const std::vector<FieldDef> button_fields = {
      {"x", FieldKind::F64}, {"y", FieldKind::F64}, {"button", FieldKind::String}};
  static const std::vector<FieldDef> key_fields = {{"key", FieldKind::String},   {"code", FieldKind::String},
                                                   {"ctrlKey", FieldKind::Bool}, {"altKey", FieldKind::Bool},
                                                   {"shiftKey", FieldKind::Bool}, {"metaKey", FieldKind::Bool}};
  static const std::array<VariantDef, 7> table = {{
      {"mouse_move", "MouseMove", {{"x", FieldKind::F64}, {"y", FieldKind::F64}}},
      {"mouse_down", "MouseDown", button_fields},
      {"mouse_up", "MouseUp", button_fields},
      {"mouse_wheel",
       "MouseWheel",
       {{"deltaX", FieldKind::F64}, {"deltaY", FieldKind::F64}, {"x", FieldKind::F64}, {"y", FieldKind::F64}}},
      {"key_down", "KeyDown", key_fields},
      {"key_up", "KeyUp", key_fields},
      {"text", "Text", {{"text", FieldKind::String}}},
  }};
  return table;
}

Error invalid_type(const Json& found, std::string_view expected) {
  return Error{"invalid type: " + describe_json_value(found) + ", expected " + std::string(expected)};
}

// The tag: a string naming one of the seven variants.
Result<std::size_t> read_tag(const Json& value) {
  if (!value.is_string()) return invalid_type(value, "variant identifier");
  const auto& tag = value.get_ref<const std::string&>();
  const auto& table = variants();
  for (std::size_t i = 0; i < table.size(); ++i)
    if (table[i].tag == tag) return i;
  return Error{"unknown variant `" + tag +
               "`, expected one of `mouse_move`, `mouse_down`, `mouse_up`, `mouse_wheel`, `key_down`, `key_up`, "
               "`text`"};
}

Result<FieldValue> read_field(const Json& value, FieldKind kind) {
  switch (kind) {
    case FieldKind::F64:
      if (!value.is_number()) return invalid_type(value, "f64");
      return FieldValue(value.get<double>());
    case FieldKind::Bool:
      if (!value.is_boolean()) return invalid_type(value, "a boolean");
      return FieldValue(value.get<bool>());
    case FieldKind::String:
      if (!value.is_string()) return invalid_type(value, "a string");
      return FieldValue(value.get<std::string>());
  }
  return invalid_type(value, "f64");
}

double f64(FieldValue& v) { return std::get<double>(v); }
bool flag(FieldValue& v) { return std::get<bool>(v); }
std::string text(FieldValue& v) { return std::move(std::get<std::string>(v)); }

RemoteInputEvent build(std::size_t variant, std::vector<FieldValue>& f) {
  switch (variant) {
    case 0:
      return MouseMove{f64(f[0]), f64(f[1])};
    case 1:
      return MouseDown{f64(f[0]), f64(f[1]), text(f[2])};
    case 2:
      return MouseUp{f64(f[0]), f64(f[1]), text(f[2])};
    case 3:
      return MouseWheel{f64(f[0]), f64(f[1]), f64(f[2]), f64(f[3])};
    case 4:
      return KeyDown{text(f[0]), text(f[1]), flag(f[2]), flag(f[3]), flag(f[4]), flag(f[5])};
    case 5:
      return KeyUp{text(f[0]), text(f[1]), flag(f[2]), flag(f[3]), flag(f[4]), flag(f[5])};
    default:
      return Text{text(f[0])};
  }
}

using Entries = std::vector<std::pair<std::string_view, const Json*>>;

// The object form. The tag is looked for first, over all entries; only then are the other entries
// matched against the variant's fields, in the order they stand.
Result<RemoteInputEvent> decode_object(const Entries& entries) {
  std::optional<std::size_t> variant;
  for (const auto& [key, value] : entries) {
    if (key != "type") continue;
    if (variant) return Error{"duplicate field `type`"};
    auto tag = read_tag(*value);
    if (!tag) return Error{tag.error()};
    variant = *tag;
  }
  if (!variant) return Error{"missing field `type`"};

  const auto& def = variants()[*variant];
  std::vector<std::optional<FieldValue>> found(def.fields.size());
  for (const auto& [key, value] : entries) {
    if (key == "type") continue;
    for (std::size_t i = 0; i < def.fields.size(); ++i) {
      if (def.fields[i].name != key) continue;
      if (found[i]) return Error{"duplicate field `" + std::string(key) + "`"};
      auto field = read_field(*value, def.fields[i].kind);
      if (!field) return Error{field.error()};
      found[i] = std::move(*field);
      break;
    }
  }
  std::vector<FieldValue> fields;
  for (std::size_t i = 0; i < def.fields.size(); ++i) {
    if (!found[i]) return Error{"missing field `" + std::string(def.fields[i].name) + "`"};
    fields.push_back(std::move(*found[i]));
  }
  return build(*variant, fields);
}

std::string expected_length(const VariantDef& def) {
  const auto k = def.fields.size();
  return "expected struct variant RemoteInputEvent::" + std::string(def.name) + " with " + std::to_string(k) +
         (k == 1 ? " element" : " elements");
}

// The array form: the tag, then the fields in their declared order.
Result<RemoteInputEvent> decode_array(const Json& array) {
  if (array.empty()) return Error{"missing field `type`"};
  auto tag = read_tag(array[0]);
  if (!tag) return Error{tag.error()};
  const auto& def = variants()[*tag];
  const std::size_t given = array.size() - 1;
  std::vector<FieldValue> fields;
  for (std::size_t i = 0; i < def.fields.size(); ++i) {
    if (i >= given) return Error{"invalid length " + std::to_string(i) + ", " + expected_length(def)};
    auto field = read_field(array[i + 1], def.fields[i].kind);
    if (!field) return Error{field.error()};
    fields.push_back(std::move(*field));
  }
  if (given > def.fields.size())
    return Error{"invalid length " + std::to_string(given) + ", " + expected_length(def)};
  return build(*tag, fields);
}

}  // namespace

Result<RemoteInputEvent> decode_event_argument(const CommandArgs& args) {
  if (!args.unreadable().empty()) return Error{args.unreadable()};
  const Json* event = args.find("event");
  if (event == nullptr) return Error{"missing required key `event`"};
  if (event->is_object()) return decode_object(args.entries("event"));
  if (event->is_array()) return decode_array(*event);
  return invalid_type(*event, "internally tagged enum RemoteInputEvent");
}

Result<RemoteInputEvent> decode_event_argument(std::string_view args_json) {
  return decode_event_argument(CommandArgs("inject_input", args_json));
}

Result<RemoteInputEvent> decode_remote_input_event(std::string_view event_json) {
  // Checked alone first, so that the text cannot close the wrapping object and add members of its own.
  if (check_json(event_json, std::numeric_limits<std::size_t>::max()) != JsonCheck::Ok) return Error{"not a JSON value"};
  std::string args = "{\"event\":";
  args.append(event_json);
  args.push_back('}');
  return decode_event_argument(args);
}

}  // namespace vistelo::input
