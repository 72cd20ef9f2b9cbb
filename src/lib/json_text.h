#pragma once
// JSON texts from outside, read in one pass through the JSON library's SAX interface: no recursion,
// work linear in the text's length, duplicate keys kept where a reader must see them.
#include <cstddef>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vistelo {

// The deepest an argument object may nest; the object itself is level 1. The pages send two levels.
inline constexpr std::size_t kMaxArgumentDepth = 64;

// The longest argument text, in bytes; a longer one is refused before it is read. Four times the
// largest message a data channel carries (256 KiB), so that the largest text event a page can forward
// passes with room to spare; a chat text (500 UTF-16 units) is far below it.
inline constexpr std::size_t kMaxArgumentBytes = std::size_t{1} << 20;

// A UTF-16 surrogate escape without its other half ("\ud83d" from an emoji cut in two) becomes
// "\ufffd"; the JSON library would refuse the whole text for it. Nothing when there is none.
std::optional<std::string> replace_lone_surrogates(std::string_view text);

enum class JsonCheck { Ok, Malformed, TooDeep };

// Whether the text is one well-formed JSON value nesting no deeper than `max_depth`, without building
// anything; it stops at the first level too deep. Lone surrogates count as U+FFFD. Every reader here
// takes the text as a whole: anything after the value, a raw NUL byte included, makes it malformed.
JsonCheck check_json(std::string_view text, std::size_t max_depth);

// An object's entries as they were written, a key given twice included.
using JsonEntries = std::vector<std::pair<std::string, nlohmann::ordered_json>>;

// A JSON text read once: the ordered document as parse_ordered builds it, and, for each member of a
// top-level object whose value is an object that names a key twice, that object's entries as written
// (a reader that must refuse duplicates finds them there).
struct JsonDocument {
  nlohmann::ordered_json value;
  std::map<std::string, JsonEntries, std::less<>> repeated;
};

struct JsonRead {
  JsonCheck check = JsonCheck::Malformed;
  std::optional<JsonDocument> document;  // when check is Ok
};

// Reads the text in one pass, stopping at the first level deeper than `max_depth`.
JsonRead read_document(std::string_view text, std::size_t max_depth);

// The text as an ordered document, built without the library's quadratic member insertion: a key
// given twice keeps its first place and its last value. Nothing when the text is malformed or nests
// deeper than `max_depth`. Lone surrogates count as U+FFFD.
std::optional<nlohmann::ordered_json> parse_ordered(std::string_view text, std::size_t max_depth);

// One member of a JSON object read two levels deep, every entry kept in order, duplicates included.
// Values below that level are not kept: a container there stands as an empty map or sequence, which
// is all an error text needs to name it.
struct JsonMember {
  enum class Kind { Scalar, Object, Array } kind = Kind::Scalar;
  nlohmann::ordered_json scalar;                                        // Scalar: the value itself
  std::vector<std::pair<std::string, nlohmann::ordered_json>> members;  // Object, in order
  std::vector<nlohmann::ordered_json> elements;                         // Array, in order
};

// The last member named `key` of the top-level object; nothing when the text is not a well-formed
// object or has no such member.
std::optional<JsonMember> read_member(std::string_view object_text, std::string_view key);

// The value of the last member named `key` of the top-level object written out again as JSON text,
// whole, with every entry in order and duplicates kept; nothing as for read_member.
std::optional<std::string> member_text(std::string_view object_text, std::string_view key);

}  // namespace vistelo
