#include "input/refusal_burst.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/stderr_capture.h"

namespace vistelo::input {
namespace {

using std::chrono::milliseconds;

// A burst is told once, at its first event, and counted in one line when it is over: at end(), or when
// a refusal comes more than the gap after the one before.
TEST(RefusalBurst, OneTellingAndOneLinePerBurst) {
  struct Step {
    int at_ms;  // a refusal at this time; -1: end()
    bool opens;
  };
  const Step steps[] = {{0, true}, {10, false}, {1900, false}, {3900, false}, {5901, true}, {5902, false},
                        {-1, false}, {5903, true}, {-1, false}, {-1, false}};
  testing::StderrCapture err;
  RefusalBurst burst("a cause");
  const auto t0 = RefusalBurst::Clock::now();
  for (const auto& step : steps) {
    if (step.at_ms < 0) {
      burst.end();
      continue;
    }
    EXPECT_EQ(burst.refuse(t0 + milliseconds(step.at_ms)), step.opens) << step.at_ms;
  }
  EXPECT_EQ(err.text(),
            "input: 4 input events refused: a cause\n"
            "input: 2 input events refused: a cause\n"
            "input: 1 input events refused: a cause\n");
  EXPECT_EQ(burst.total(), 7u);
}

}  // namespace
}  // namespace vistelo::input
