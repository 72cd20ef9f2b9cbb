#include "application/join_ticket.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <nlohmann/json.hpp>

#include "lib/dispatcher.h"
#include "lib/text.h"

namespace vistelo {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '%' && i + 2 < value.size()) {
      const int hi = hex_value(value[i + 1]);
      const int lo = hex_value(value[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(c == '+' ? ' ' : c);
  }
  return out;
}

// An absolute URL as a URL parser takes it: a scheme (letter, then letters, digits, "+", "-", "."),
// a colon, and for the web's schemes (and any URL written with "//") an authority whose host and port
// parse: a bracketed IPv6 address must be whole, a port is at most 65535, a web URL has a host.
bool is_absolute_url(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!alpha(text[0])) return false;
  std::string scheme(1, static_cast<char>(text[0] | 0x20));
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!alpha(c) && !digit(c) && c != '+' && c != '-' && c != '.') return false;
    scheme.push_back(alpha(c) ? static_cast<char>(c | 0x20) : c);
  }
  for (const char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;

  const bool web = scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
  const bool special = web || scheme == "file";
  std::string_view rest = text.substr(colon + 1);
  const auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };
  if (special) {
    // The web's schemes take any run of slashes before the authority.
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
  } else if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    rest.remove_prefix(2);
  } else {
    return true;  // an opaque path: nothing more to parse
  }
  std::size_t end = 0;
  while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
  std::string_view authority = rest.substr(0, end);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    const std::string address(authority.substr(1, close - 1));
    in6_addr parsed{};
    if (inet_pton(AF_INET6, address.c_str(), &parsed) != 1) return false;
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
    }
  } else if (const auto last = authority.rfind(':'); last != std::string_view::npos) {
    host = authority.substr(0, last);
    port = authority.substr(last + 1);
  }
  if (host.empty() || host.front() != '[') {
    for (const char c : host)
      if (std::string_view("#/:<>?@[\\]^|").find(c) != std::string_view::npos) return false;
  }
  if (web && host.empty()) return false;
  unsigned value = 0;
  for (const char c : port) {
    if (!digit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> ticket_from_url(std::string_view url) {
  const auto q = url.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(q + 1);
  while (true) {
    const auto amp = rest.find('&');
    const std::string_view segment = rest.substr(0, amp);
    if (segment.size() >= 2 && segment[0] == 't' && segment[1] == '=') {
      auto text = utf8_lossy(percent_decode(segment.substr(2)));
      if (text.size() > 19) return text;
    }
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return std::nullopt;
}

std::optional<std::string> first_ticket(const std::vector<std::string>& urls) {
  for (const auto& url : urls)
    if (auto ticket = ticket_from_url(url)) return ticket;
  return std::nullopt;
}

void apply_join_urls(JoinTicket& slot, const std::vector<std::string>& urls, const JoinUrlHooks& hooks) {
  if (auto ticket = first_ticket(urls)) {
    slot.store(std::move(*ticket));
    // Stored before the event, so a page that answers it always finds the ticket.
    if (hooks.emit_join_ticket) hooks.emit_join_ticket();
  }
  if (hooks.show_main) hooks.show_main();
}

std::optional<std::vector<std::string>> parse_url_notification(std::string_view payload_json) {
  const auto value = nlohmann::json::parse(payload_json, nullptr, false);
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> urls;
  for (const auto& item : value) {
    if (!item.is_string()) return std::nullopt;
    auto text = item.get<std::string>();
    if (!is_absolute_url(text)) return std::nullopt;
    urls.push_back(std::move(text));
  }
  return urls;
}

void register_join_ticket_commands(CommandTable& table) {
  table.add("take_join_ticket", [](CommandContext& ctx, const CommandArgs&) -> Result<Json> {
    auto ticket = ctx.state.get<JoinTicket>()->take();
    if (!ticket) return Json(nullptr);
    return Json(*ticket);
  });
}

}  // namespace vistelo
