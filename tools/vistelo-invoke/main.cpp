// Developer console: runs commands through the real dispatcher and shared records, one JSON request
// per line on standard input, one JSON answer per line on standard output.
//   {"cmd": NAME, "args": {...}}   ->  {"ok": VALUE} or {"err": TEXT}
//   {"open_urls": [URL, ...]}      ->  the URLs go through the deep-link handling; {"ok": null}
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "application/command_table.h"
#include "application/join_ticket.h"
#include "application/shared_records.h"
#include "lib/json_text.h"
#include "platform/fake/fake_services.h"
#include "stream/frame_channel.h"

namespace {

using vistelo::Json;

constexpr std::size_t kMaxRequestBytes = vistelo::kMaxArgumentBytes + 4096;

// Writes each message of a channel to a file, or drops it when no folder was given.
class FileChannel : public vistelo::FrameChannel {
 public:
  FileChannel(std::filesystem::path dir, std::uint64_t id) : dir_(std::move(dir)), id_(id) {}
  bool send(std::span<const std::uint8_t> message) override {
    ++count_;
    if (dir_.empty()) return true;
    char name[64];
    std::snprintf(name, sizeof name, "channel-%llu-%06llu.bin", static_cast<unsigned long long>(id_),
                  static_cast<unsigned long long>(count_));
    std::ofstream out(dir_ / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(message.data()), static_cast<std::streamsize>(message.size()));
    return static_cast<bool>(out);
  }

 private:
  std::filesystem::path dir_;
  std::uint64_t id_;
  std::uint64_t count_ = 0;
};

void usage() {
  std::fputs(
      "usage: vistelo-invoke [--platform fake|x11|macos] [--channel-dir DIR]\n"
      "Reads {\"cmd\":NAME,\"args\":{...}} or {\"open_urls\":[...]} per line; answers {\"ok\":V} or {\"err\":T}.\n",
      stderr);
}

std::string answer_line(bool ok, const std::string& payload) {
  if (ok) return "{\"ok\":" + payload + "}";
  return Json{{"err", payload}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

int main(int argc, char** argv) {
  std::string platform_name;
  std::filesystem::path channel_dir;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--platform" && i + 1 < argc) {
      platform_name = argv[++i];
    } else if (arg == "--channel-dir" && i + 1 < argc) {
      channel_dir = argv[++i];
    } else {
      usage();
      return arg == "--help" || arg == "-h" ? 0 : 2;
    }
  }
  std::shared_ptr<vistelo::platform::Services> services;
  if (platform_name.empty()) {
    services = vistelo::platform::make_native_services();
  } else if (platform_name == "fake") {
    services = std::make_shared<vistelo::platform::FakeServices>();
  } else {
    services = vistelo::platform::make_services(platform_name);
  }
  if (!services) {
    std::fprintf(stderr, "vistelo-invoke: platform %s is not available in this build\n", platform_name.c_str());
    return 2;
  }
  if (auto* fake = dynamic_cast<vistelo::platform::FakeServices*>(services.get())) {
    // A small world to talk to: one built-in display.
    fake->displays.push_back({1, {0, 0, 1440, 900}, true});
    fake->main = 1;
  }

  vistelo::StateRegistry state;
  vistelo::register_shared_records(state);
  const auto table = vistelo::make_command_table();
  std::uint64_t next_channel = 0;
  vistelo::CommandContext context{state, services, nullptr,
                                  [&](const Json& value) -> std::shared_ptr<vistelo::FrameChannel> {
                                    if (!value.is_object() || !value.contains("__channel")) return nullptr;
                                    return std::make_shared<FileChannel>(channel_dir, ++next_channel);
                                  }};

  std::string line;
  while (std::getline(std::cin, line)) {
    const auto start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos) continue;
    // Refused unread beyond what any argument text within its bound needs with the request around it.
    if (line.size() > kMaxRequestBytes) {
      std::cout << answer_line(false, "request is longer than " + std::to_string(kMaxRequestBytes) + " bytes")
                << std::endl;
      continue;
    }
    // The line is read without building it: the arguments reach the dispatcher as text, as from the
    // bridge, so any nesting gets the bridge's answer. Nothing may follow the object, a NUL included.
    if (line[start] != '{' ||
        vistelo::check_json(line, std::numeric_limits<std::size_t>::max()) != vistelo::JsonCheck::Ok) {
      std::cout << answer_line(false, "request is not a JSON object") << std::endl;
      continue;
    }
    if (const auto urls_text = vistelo::member_text(line, "open_urls")) {
      const auto urls = vistelo::parse_url_notification(*urls_text);
      if (urls) vistelo::apply_join_urls(*state.get<vistelo::JoinTicket>(), *urls, {});
      std::cout << answer_line(true, "null") << std::endl;
      continue;
    }
    const auto cmd = vistelo::read_member(line, "cmd");
    if (!cmd || cmd->kind != vistelo::JsonMember::Kind::Scalar || !cmd->scalar.is_string()) {
      std::cout << answer_line(false, "request has no \"cmd\" string") << std::endl;
      continue;
    }
    const auto args = vistelo::member_text(line, "args");
    const auto answer = table.dispatch(context, cmd->scalar.get<std::string>(), args ? *args : std::string("{}"));
    std::cout << answer_line(answer.ok, answer.payload) << std::endl;
  }
  return 0;
}
