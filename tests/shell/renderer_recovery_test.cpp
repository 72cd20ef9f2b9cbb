// When a page whose renderer ended loads again: at once for the first deaths, then after doubling waits.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "shell/renderer_recovery.h"

namespace vistelo::shell {
namespace {

using std::chrono::milliseconds;

struct Case {
  const char* name;
  std::vector<long> deaths_ms;  // each after the start, in order
  std::vector<long> waits_ms;
};

TEST(ReloadPacing, WaitsFollowTheDeaths) {
  const std::vector<Case> cases = {
      {"one death", {0}, {0}},
      {"a page that dies at every load", {0, 100, 200, 300, 2400, 6500, 14600},
       {0, 0, 0, 2000, 4000, 8000, 16000}},
      // The waits stop growing at a minute.
      {"many in a row", {0, 1, 2, 3, 2004, 6005, 14006, 30007, 62008, 124009, 184010, 244011},
       {0, 0, 0, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000, 60000}},
      // Up for a minute after its last reload: the next death is a first one again.
      {"a calm minute starts afresh", {0, 100, 200, 300, 62300, 62400}, {0, 0, 0, 2000, 0, 0}},
      // A minute from the death is not enough when the reload came later than the death.
      {"calm counts from the reload", {0, 100, 200, 300, 61000}, {0, 0, 0, 2000, 4000}},
  };
  for (const Case& c : cases) {
    ReloadPacing pacing;
    const auto start = ReloadPacing::Clock::now();
    std::vector<long> waits;
    for (const long at : c.deaths_ms) waits.push_back(pacing.next_delay(start + milliseconds(at)).count());
    EXPECT_EQ(waits, c.waits_ms) << c.name;
  }
}

}  // namespace
}  // namespace vistelo::shell
