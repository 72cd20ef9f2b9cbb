#include "lib/dispatcher.h"

#include <cstdio>
#include <cstdlib>

namespace vistelo {

void CommandTable::add(std::string name, CommandBody body, CommandRoute route) {
  if (bodies_.count(name) != 0) {
    std::fprintf(stderr, "command %s registered twice\n", name.c_str());
    std::abort();
  }
  bodies_.emplace(std::move(name), Entry{std::move(body), route});
}

CommandRoute CommandTable::route(std::string_view name) const {
  const auto it = bodies_.find(name);
  return it == bodies_.end() ? CommandRoute{} : it->second.route;
}

bool CommandTable::contains(std::string_view name) const { return bodies_.find(name) != bodies_.end(); }

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, entry] : bodies_) out.push_back(name);
  return out;
}

Answer CommandTable::dispatch(CommandContext& context, std::string_view name, std::string_view args_json) const {
  const auto it = bodies_.find(name);
  if (it == bodies_.end()) return {false, "Command " + std::string(name) + " not found"};
  const CommandArgs args(name, args_json);
  try {
    auto result = it->second.body(context, args);
    if (!result.ok()) return {false, result.error()};
    return {true, result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
  } catch (const ArgumentError& e) {
    return {false, e.text};
  }
}

}  // namespace vistelo
