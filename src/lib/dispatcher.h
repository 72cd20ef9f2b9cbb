#pragma once
// The command table and its dispatcher: names compared exactly, arguments converted before a body
// runs, results encoded as JSON, errors as plain texts. Knows nothing of the shell's transport.
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command_args.h"
#include "lib/command_context.h"
#include "lib/result.h"

namespace vistelo {

using Json = nlohmann::ordered_json;
using CommandBody = std::function<Result<Json>(CommandContext&, const CommandArgs&)>;

// How a command is run, as the runner of the shell reads it: on which lane, and whether its arrival
// ends the session's input (what is queued is dropped, and nothing queued before it posts after it).
// kPrompts is for a system request that may wait for the person (a permission sheet), so that the
// other commands go on meanwhile.
enum class CommandLane { kCommands, kInput, kPrompts };
struct CommandRoute {
  CommandLane lane = CommandLane::kCommands;
  bool ends_input = false;
};

struct Answer {
  bool ok = false;
  std::string payload;  // ok: the result's JSON text; otherwise the error text
};

class CommandTable {
 public:
  void add(std::string name, CommandBody body, CommandRoute route = {});
  bool contains(std::string_view name) const;
  // The route of a command; a name not in the table has the default one (and is refused there).
  CommandRoute route(std::string_view name) const;
  std::vector<std::string> names() const;
  Answer dispatch(CommandContext& context, std::string_view name, std::string_view args_json) const;

 private:
  struct Entry {
    CommandBody body;
    CommandRoute route;
  };
  std::map<std::string, Entry, std::less<>> bodies_;
};

}  // namespace vistelo
