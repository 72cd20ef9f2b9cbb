#pragma once
// The program's command table, assembled from the commands of each module and of the application.
#include "lib/dispatcher.h"

namespace vistelo {

// Every command of the program.
CommandTable make_command_table();

}  // namespace vistelo
