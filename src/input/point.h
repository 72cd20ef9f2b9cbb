#pragma once
// A point in global display points, as the injector posts it.
#include <cstdint>

namespace vistelo::input {

struct Point {
  std::int64_t x = 0;
  std::int64_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

}  // namespace vistelo::input
