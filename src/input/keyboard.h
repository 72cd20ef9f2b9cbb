#pragma once
// Keyboard events: a physical key by its code string, or a run of text typed without a key code. Each
// answers an error text, or whether an event went through.
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/result.h"
#include "platform/services.h"

namespace vistelo::input {

inline constexpr char kSourceError[] = "입력 장치를 열 수 없습니다(손쉬운 사용 권한을 확인하세요).";
inline constexpr char kKeyEventError[] = "키 이벤트를 만들 수 없습니다.";

// A code outside the key table posts nothing and succeeds. `flags` replace every flag of the event.
Result<bool> post_key(platform::EventPoster& poster, std::string_view code, bool down, std::uint64_t flags);
Result<bool> post_key_code(platform::EventPoster& poster, std::uint16_t virtual_key, bool down, std::uint64_t flags);

// The whole text goes as the UTF-16 string of one keyboard event (key code 0, no flags).
Result<bool> post_text(platform::EventPoster& poster, const std::u16string& text, bool down);

}  // namespace vistelo::input
