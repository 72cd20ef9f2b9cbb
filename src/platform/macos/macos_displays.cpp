// The display list on macOS, one display per mirror set. CoreGraphics lists every active display of a
// mirror set; sharing one that mirrors another would map input onto a rectangle that is not where the
// supporter sees it, and the customer would be offered the same screen twice.
#include <algorithm>
#include <vector>

#include "platform/macos/macos_services.h"
#include "platform/macos/system_declarations.h"

namespace vistelo::platform {

namespace cg = vistelo::apple;

// The count (no buffer) is CoreGraphics' own: room enough for the list, which may then be shorter.
std::int32_t MacServices::active_display_list(std::uint32_t room, DisplayId* ids, std::uint32_t* count) {
  if (ids == nullptr) return cg::CGGetActiveDisplayList(0, nullptr, count);
  const cg::CGError error = cg::CGGetActiveDisplayList(room, ids, count);
  if (error != 0 || count == nullptr) return error;
  const std::vector<DisplayId> listed(ids, ids + std::min(*count, room));
  // A display that mirrors another one of the list goes; the one it mirrors stands for the set.
  std::uint32_t kept = 0;
  for (const DisplayId display : listed) {
    const cg::CGDirectDisplayID mirrored = cg::CGDisplayMirrorsDisplay(display);
    const bool another_stands_for_it = mirrored != cg::kCGNullDirectDisplay && mirrored != display &&
                               std::find(listed.begin(), listed.end(), mirrored) != listed.end();
    if (!another_stands_for_it) ids[kept++] = display;
  }
  *count = kept;
  return 0;
}

}  // namespace vistelo::platform
