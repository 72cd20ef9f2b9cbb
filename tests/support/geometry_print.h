#pragma once
// How a failing expectation shows a rectangle: "1440,-200 1920x1080" rather than its bytes.
#include <ostream>

#include "platform/geometry.h"

namespace vistelo {

inline void PrintTo(const MonitorRect& r, std::ostream* os) {
  *os << r.left << ',' << r.top << ' ' << r.width << 'x' << r.height;
}

}  // namespace vistelo
