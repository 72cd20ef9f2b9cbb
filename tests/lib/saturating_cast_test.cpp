#include "lib/saturating_cast.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace vistelo {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

template <class T>
constexpr T lo = std::numeric_limits<T>::min();
template <class T>
constexpr T hi = std::numeric_limits<T>::max();

// Display geometry, pointer positions and window sizes all go through the one conversion; each row
// is a value where a plain cast would truncate wrongly, wrap or be undefined.
TEST(SaturatingCast, FromDouble) {
  struct Case {
    double value;
    std::int32_t i32;
    std::uint32_t u32;
    std::int64_t i64;
    int i;
  };
  const Case cases[] = {
      {-3.9, -3, 0, -3, -3},
      {1439.99, 1439, 1439, 1439, 1439},
      {-0.5, 0, 0, 0, 0},
      {kNan, 0, 0, 0, 0},
      {1e12, hi<std::int32_t>, hi<std::uint32_t>, 1000000000000, hi<int>},
      {-1e12, lo<std::int32_t>, 0, -1000000000000, lo<int>},
      {2147483647.5, hi<std::int32_t>, 2147483647u, 2147483647, hi<int>},
      {-2147483648.5, lo<std::int32_t>, 0, -2147483648, lo<int>},
      {4294967296.0, hi<std::int32_t>, hi<std::uint32_t>, 4294967296, hi<int>},
      {9.3e18, hi<std::int32_t>, hi<std::uint32_t>, hi<std::int64_t>, hi<int>},
      {-9.3e18, lo<std::int32_t>, 0, lo<std::int64_t>, lo<int>},
      {kInf, hi<std::int32_t>, hi<std::uint32_t>, hi<std::int64_t>, hi<int>},
      {-kInf, lo<std::int32_t>, 0, lo<std::int64_t>, lo<int>},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(saturating_cast<std::int32_t>(c.value), c.i32) << c.value;
    EXPECT_EQ(saturating_cast<std::uint32_t>(c.value), c.u32) << c.value;
    EXPECT_EQ(saturating_cast<std::int64_t>(c.value), c.i64) << c.value;
    EXPECT_EQ(saturating_cast<int>(c.value), c.i) << c.value;
  }
}

TEST(SaturatingCast, BetweenIntegers) {
  struct Case {
    std::int64_t value;
    int i;
    std::uint32_t u32;
  };
  const Case cases[] = {
      {0, 0, 0},
      {-1, -1, 0},
      {std::int64_t{hi<int>} + 1, hi<int>, 2147483648u},
      {std::int64_t{lo<int>} - 1, lo<int>, 0},
      {std::int64_t{hi<std::uint32_t>} + 1, hi<int>, hi<std::uint32_t>},
      {lo<std::int64_t>, lo<int>, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(saturating_cast<int>(c.value), c.i) << c.value;
    EXPECT_EQ(saturating_cast<std::uint32_t>(c.value), c.u32) << c.value;
  }
  EXPECT_EQ(saturating_cast<std::int32_t>(hi<std::uint64_t>), hi<std::int32_t>);
  static_assert(saturating_cast<std::uint8_t>(300) == 255);
}

}  // namespace
}  // namespace vistelo
