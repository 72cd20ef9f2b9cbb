#pragma once
// The window operations shared by the commands, the deep-link handling and startup.
#include <string>
#include <string_view>

#include "lib/dispatcher.h"
#include "lib/result.h"
#include "lib/shell.h"

namespace vistelo {

inline constexpr std::string_view kMainTitle = "Vistelo — 고객 에이전트";
inline constexpr std::string_view kMainTitleNewChat = "Vistelo — 새 채팅";

// Brings the main window forward, recreating it from its definition when it is gone. A null shell
// has no windows and no definitions.
Status show_main(Shell* shell);

// Hides the toast and restores the main window's title and attention; never fails.
void hide_chat_toast(Shell* shell);

// The first `count` Unicode scalar values of UTF-8 text (an invalid sequence counts as one).
std::string first_scalars(std::string_view text, std::size_t count);

// show_overlay, hide_overlay, show_chat_toast, hide_chat_toast, open_main_from_toast, restart_app.
void register_window_commands(CommandTable& table);

}  // namespace vistelo
