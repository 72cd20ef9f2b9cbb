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

struct Answer {
  bool ok = false;
  std::string payload;  // ok: the result's JSON text; otherwise the error text
};

class CommandTable {
 public:
  void add(std::string name, CommandBody body);
  bool contains(std::string_view name) const;
  std::vector<std::string> names() const;
  Answer dispatch(CommandContext& context, std::string_view name, std::string_view args_json) const;

 private:
  std::map<std::string, CommandBody, std::less<>> bodies_;
};

}  // namespace vistelo
