#include "input/input_session.h"

namespace vistelo::input {

std::uint64_t InputSession::close() {
  std::lock_guard lock(mutex_);
  return ++generation_;
}

InputSession::State InputSession::peek() const {
  std::lock_guard lock(mutex_);
  return state_;
}

RefusalBurst& InputSession::burst(Refusal cause) {
  switch (cause) {
    case Refusal::kNoTarget:
      break;
    case Refusal::kNotTrusted:
      return not_trusted_;
    case Refusal::kSecureInput:
      return secure_input_;
    case Refusal::kNoDevice:
      return no_device_;
  }
  return no_target_;
}

bool InputSession::refuse(Refusal cause) {
  std::lock_guard lock(mutex_);
  return burst(cause).refuse(Clock::now());
}

void InputSession::clear(Refusal cause) {
  std::lock_guard lock(mutex_);
  burst(cause).end();
}

InputSession::Ended InputSession::end() {
  std::lock_guard lock(mutex_);
  ++generation_;
  no_target_.end();
  not_trusted_.end();
  secure_input_.end();
  Ended ended{state_.held.take_all(), state_.pointer};
  state_ = State{};
  return ended;
}

}  // namespace vistelo::input
