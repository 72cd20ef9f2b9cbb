#pragma once

#include <functional>

namespace vistelo {

class CommandTable;

// Builds the application, shows its windows and runs the event loop; the process's exit status.
int run(int argc, char** argv);
// The same with more commands in the table (test programs add their probes here).
int run(int argc, char** argv, const std::function<void(CommandTable&)>& extend_commands);

}  // namespace vistelo
