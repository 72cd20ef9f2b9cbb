#include "application/input_gate.h"

namespace vistelo {

std::uint64_t InputGate::close() {
  std::lock_guard lock(post_mutex_);
  return generation_.fetch_add(1) + 1;
}

}  // namespace vistelo
