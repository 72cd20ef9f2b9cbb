#include "input/refusal_burst.h"

#include <cstdio>

namespace vistelo::input {

bool RefusalBurst::refuse(Clock::time_point now) {
  const bool opens = in_burst_ == 0 || now - last_ > kBurstGap;
  if (opens) end();
  ++in_burst_;
  ++total_;
  last_ = now;
  return opens;
}

void RefusalBurst::end() {
  if (in_burst_ == 0) return;
  std::fprintf(stderr, "input: %llu input events refused: %s\n", static_cast<unsigned long long>(in_burst_),
               cause_.c_str());
  in_burst_ = 0;
}

}  // namespace vistelo::input
