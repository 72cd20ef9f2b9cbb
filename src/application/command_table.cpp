#include "application/command_table.h"

#include "application/join_ticket.h"
#include "application/session_commands.h"
#include "application/window_commands.h"
#include "capture/capture_commands.h"
#include "input/input_commands.h"
#include "permissions/permission_commands.h"

namespace vistelo {

CommandTable make_command_table() {
  CommandTable table;
  register_capture_commands(table);
  register_session_commands(table);
  register_input_commands(table);
  register_permission_commands(table);
  register_join_ticket_commands(table);
  register_window_commands(table);
  return table;
}

}  // namespace vistelo
