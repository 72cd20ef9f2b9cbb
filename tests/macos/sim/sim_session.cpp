// The simulated IOKit power assertions and the record of activities and pools.
#include "sim/sim_session.h"

#include <mutex>

#include "platform/macos/system_declarations.h"

namespace vistelo::sim {
namespace {

std::mutex g_mutex;
SessionRecord g_record;
SimPointer g_pointer;

}  // namespace

SessionRecord session_record() {
  std::lock_guard lock(g_mutex);
  return g_record;
}

void reset_session() {
  std::lock_guard lock(g_mutex);
  g_record = {};
  g_pointer = {};
}

void set_pointer(SimPointer pointer) {
  std::lock_guard lock(g_mutex);
  g_pointer = std::move(pointer);
}

SimPointer pointer() {
  std::lock_guard lock(g_mutex);
  return g_pointer;
}

std::size_t begin_activity(std::uint64_t options, const std::string& reason) {
  std::lock_guard lock(g_mutex);
  g_record.activities.push_back({options, reason});
  return g_record.activities.size() - 1;
}

bool activity_message(std::size_t token, const std::string& message) {
  std::lock_guard lock(g_mutex);
  if (token >= g_record.activities.size()) return false;
  auto& a = g_record.activities[token];
  if (a.refs <= 0) g_record.misuse.push_back(message + " of a freed activity");
  if (message == "retain") ++a.refs;
  if (message == "release") --a.refs;
  if (message == "drained" && a.autoreleased) {
    a.autoreleased = false;
    --a.refs;
  }
  if (message == "endActivity:") {
    if (a.ended) g_record.misuse.push_back("activity ended twice");
    a.ended = true;
  }
  return true;
}

void pool_made() {
  std::lock_guard lock(g_mutex);
  ++g_record.pools_made;
}

void pool_drained() {
  std::lock_guard lock(g_mutex);
  ++g_record.pools_drained;
}

}  // namespace vistelo::sim

namespace vistelo::apple {
extern "C" {

IOReturn IOPMAssertionCreateWithName(CFStringRef type, IOPMAssertionLevel level, CFStringRef name,
                                     IOPMAssertionID* assertion) {
  const auto type_text = sim::cf_string_text(type);
  const auto name_text = sim::cf_string_text(name);
  std::lock_guard lock(sim::g_mutex);
  if (!type_text || !name_text || assertion == nullptr) {
    sim::g_record.misuse.push_back("IOPMAssertionCreateWithName: arguments");
    return -536870206;  // kIOReturnBadArgument
  }
  const auto id = static_cast<IOPMAssertionID>(sim::g_record.assertions.size() + 100);
  sim::g_record.assertions.push_back({*type_text, *name_text, level, id});
  *assertion = id;
  return kIOReturnSuccess;
}

IOReturn IOPMAssertionRelease(IOPMAssertionID assertion) {
  std::lock_guard lock(sim::g_mutex);
  for (auto& a : sim::g_record.assertions) {
    if (a.id != assertion) continue;
    if (a.released) sim::g_record.misuse.push_back("assertion released twice");
    a.released = true;
    return kIOReturnSuccess;
  }
  sim::g_record.misuse.push_back("IOPMAssertionRelease: unknown assertion");
  return -536870206;
}

}  // extern "C"
}  // namespace vistelo::apple
