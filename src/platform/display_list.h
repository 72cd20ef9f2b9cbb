#pragma once
// The active displays, read by both calls of the list: the count, then the identifiers. Kept apart from
// services.h, which the adapters include after headers that define a macro named Status.
#include <vector>

#include "lib/result.h"
#include "platform/services.h"

namespace vistelo::platform {

// The error text carries the system's code.
Result<std::vector<DisplayId>> read_display_list(Services& services);

}  // namespace vistelo::platform
