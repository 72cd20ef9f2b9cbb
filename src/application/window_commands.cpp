// The commands that place and show the overlay and the chat toast, and bring the main window forward.
#include "application/window_commands.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "capture/monitors.h"
#include "input/input_target.h"
#include "lib/saturating_cast.h"
#include "platform/services.h"

namespace vistelo {
namespace {

using namespace std::string_literals;

constexpr int kToastWidth = 360;
constexpr int kToastHeight = 128;
constexpr int kToastRightInset = 376;
constexpr int kToastBottomInset = 176;
constexpr std::size_t kToastChars = 80;

bool window_exists(Shell* shell, std::string_view label) { return shell != nullptr && shell->has_window(label); }

Status step(Status status, const char* prefix) {
  if (status.ok()) return status;
  return Error{prefix + status.error()};
}

Result<Json> show_overlay(CommandContext& ctx, const CommandArgs& args) {
  const std::uint32_t monitor_id = args.u32("monitorId");
  // The monitor being streamed wins over the one the page names.
  auto rect = ctx.state.get<InputTarget>()->get();
  if (!rect) rect = monitor_rect(*ctx.services, monitor_id);
  if (!rect) return Error{"모니터를 찾을 수 없습니다."};
  Shell* shell = ctx.shell;
  const auto label = window_label::kOverlay;
  if (!window_exists(shell, label)) return Error{"표시 창이 준비되지 않았습니다."};
  if (auto s = step(shell->set_ignore_cursor_events(label, true), "마우스 통과 설정 실패: "); !s) return Error{s.error()};
  if (auto s = step(shell->set_position(label, rect->left, rect->top), "위치 지정 실패: "); !s) return Error{s.error()};
  const int width = saturating_cast<int>(std::max<std::int64_t>(1, rect->width));
  const int height = saturating_cast<int>(std::max<std::int64_t>(1, rect->height));
  if (auto s = step(shell->set_size(label, width, height), "크기 지정 실패: "); !s) return Error{s.error()};
  if (auto s = step(shell->set_always_on_top(label, true), "항상 위 설정 실패: "); !s) return Error{s.error()};
  if (auto s = step(shell->show(label), "표시 실패: "); !s) return Error{s.error()};
  return Json(nullptr);
}

Result<Json> hide_overlay(CommandContext& ctx, const CommandArgs&) {
  Shell* shell = ctx.shell;
  const auto label = window_label::kOverlay;
  if (!window_exists(shell, label)) return Json(nullptr);
  (void)shell->emit_to(label, "pen", R"({"kind":"clear"})");
  (void)shell->hide(label);
  return Json(nullptr);
}

Result<Json> show_chat_toast(CommandContext& ctx, const CommandArgs& args) {
  const std::string text = args.string("text");
  Shell* shell = ctx.shell;
  const auto label = window_label::kChatToast;
  if (!window_exists(shell, label)) return Error{"알림 창이 준비되지 않았습니다."};
  (void)shell->emit_to(label, "chat-toast", Json(first_scalars(text, kToastChars)).dump(-1, ' ', false,
                                                                                       Json::error_handler_t::replace));
  const auto bounds = ctx.services->display_bounds(ctx.services->main_display());
  // Relative to the main display's own corner: on macOS that corner is the origin, elsewhere (X11) the
  // primary monitor may sit anywhere in the root window.
  if (auto s = step(shell->set_size(label, kToastWidth, kToastHeight), "알림 크기 실패: "); !s) return Error{s.error()};
  if (auto s = step(shell->set_position(label, saturating_cast<int>(bounds.right() - kToastRightInset),
                                        saturating_cast<int>(bounds.bottom() - kToastBottomInset)),
                    "알림 위치 실패: ");
      !s)
    return Error{s.error()};
  if (auto s = step(shell->set_always_on_top(label, true), "알림 항상 위 실패: "); !s) return Error{s.error()};
  if (auto s = step(shell->show(label), "알림 표시 실패: "); !s) return Error{s.error()};
  if (shell->has_window(window_label::kMain)) {
    (void)shell->request_attention(window_label::kMain, true);
    (void)shell->set_title(window_label::kMain, kMainTitleNewChat);
  }
  return Json(nullptr);
}

}  // namespace

Status show_main(Shell* shell) {
  const auto label = window_label::kMain;
  if (!window_exists(shell, label)) {
    if (shell == nullptr || !shell->has_definition(label)) return Error{"본문 창 설정이 없습니다."};
    if (auto created = shell->create_from_definition(label); !created) return Error{"본문 창 생성 실패: " + created.error()};
  }
  (void)shell->unminimize(label);
  (void)shell->show(label);
  (void)shell->focus(label);
  return ok_status();
}

void hide_chat_toast(Shell* shell) {
  if (window_exists(shell, window_label::kChatToast)) (void)shell->hide(window_label::kChatToast);
  if (window_exists(shell, window_label::kMain)) {
    (void)shell->set_title(window_label::kMain, kMainTitle);
    (void)shell->request_attention(window_label::kMain, false);
  }
}

std::string first_scalars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    if (pos + len > text.size()) len = 1;
    for (std::size_t i = 1; i < len; ++i) {
      if ((static_cast<unsigned char>(text[pos + i]) & 0xC0) != 0x80) {
        len = 1;
        break;
      }
    }
    pos += len;
  }
  return std::string(text.substr(0, pos));
}

void register_window_commands(CommandTable& table) {
  table.add("show_overlay", show_overlay);
  table.add("hide_overlay", hide_overlay);
  table.add("show_chat_toast", show_chat_toast);
  table.add("hide_chat_toast", [](CommandContext& ctx, const CommandArgs&) -> Result<Json> {
    hide_chat_toast(ctx.shell);
    return Json(nullptr);
  });
  table.add("open_main_from_toast", [](CommandContext& ctx, const CommandArgs&) -> Result<Json> {
    hide_chat_toast(ctx.shell);
    if (auto shown = show_main(ctx.shell); !shown) return Error{shown.error()};
    return Json(nullptr);
  });
  table.add("restart_app", [](CommandContext& ctx, const CommandArgs&) -> Result<Json> {
    if (ctx.shell == nullptr) return Error{"restart needs the application shell"};
    if (auto restarted = ctx.shell->restart(); !restarted) return Error{restarted.error()};
    return Json(nullptr);
  });
}

}  // namespace vistelo
