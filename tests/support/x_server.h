#pragma once
// The native tests' X servers: the rig's launcher, and one shared two-monitor server per test program.
#include "rig/x_server.h"

namespace vistelo::testing {

using rig::PlainXServer;
using rig::XServer;

// A gtest environment that starts one server for the whole test program, or skips when impossible.
void require_x_server_for_all_tests();
XServer* shared_x_server();

}  // namespace vistelo::testing
