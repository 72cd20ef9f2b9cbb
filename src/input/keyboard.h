#pragma once
// Keyboard events: a physical key, or a run of text typed without a key. Each answers an error text, or
// whether an event went through.
#include <string>

#include "lib/result.h"
#include "platform/services.h"

namespace vistelo::input {

inline constexpr char kSourceError[] = "입력 장치를 열 수 없습니다(손쉬운 사용 권한을 확인하세요).";
inline constexpr char kKeyEventError[] = "키 이벤트를 만들 수 없습니다.";

// `modifiers` replace every modifier the system holds.
Result<bool> post_key(platform::EventPoster& poster, platform::Key key, bool down, platform::Modifiers modifiers);

// The whole text goes as one event.
Result<bool> post_text(platform::EventPoster& poster, const std::u16string& text, bool down);

}  // namespace vistelo::input
