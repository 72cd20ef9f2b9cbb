#include "application/join_ticket.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <nlohmann/json.hpp>

#include "lib/dispatcher.h"
#include "lib/json_text.h"
#include "lib/text.h"

namespace vistelo {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query's "+" stands for a space; elsewhere in a URL it is itself.
std::string percent_decode(std::string_view value, bool plus_is_space = true) {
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
    out.push_back(c == '+' && plus_is_space ? ' ' : c);
  }
  return out;
}

// What the URL standard percent-encodes in each part of a URL.
enum class EncodeSet { Opaque, Userinfo, Path, Query, SpecialQuery, Fragment };

bool encoded_in(EncodeSet set, unsigned char c) {
  if (c < 0x20 || c > 0x7e) return true;  // controls and every byte of a non-ASCII character
  const auto in = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
  switch (set) {
    case EncodeSet::Opaque: return false;
    case EncodeSet::Fragment: return in(" \"<>`");
    case EncodeSet::Query: return in(" \"#<>");
    case EncodeSet::SpecialQuery: return in(" \"#<>'");
    case EncodeSet::Path: return in(" \"#<>?`{}");
    case EncodeSet::Userinfo: return in(" \"#<>?^`{}/:;=@[\\]|");
  }
  return true;
}

void append_encoded(std::string& out, std::string_view part, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : part) {
    const auto c = static_cast<unsigned char>(ch);
    if (encoded_in(set, c)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  return out;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// As the standard's parser first takes its input: spaces and controls around it go, tabs and newlines
// anywhere.
std::string trimmed_input(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string text;
  for (const char c : input)
    if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);
  return text;
}

// The scheme before the first colon, in lower case: a letter, then letters, digits, "+", "-", ".".
std::optional<std::string> scheme_of(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
  for (const char c : text.substr(1, colon - 1))
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  return ascii_lower(text.substr(0, colon));
}

unsigned default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return 0;
}

// "//" and the authority, serialised; false where it does not parse: a bracketed IPv6 address must
// be whole, a host holds none of the characters the standard forbids there, a port is at most 65535,
// and a web URL has a host.
bool append_authority(std::string& out, std::string_view authority, std::string_view scheme, bool web, bool special) {
  std::string_view userinfo;
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
  }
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
  } else {
    if (const auto last = authority.rfind(':'); last != std::string_view::npos) {
      host = authority.substr(0, last);
      port = authority.substr(last + 1);
    }
    for (const char c : host)
      if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f ||
          std::string_view("#/:<>?@[\\]^|").find(c) != std::string_view::npos)
        return false;
  }
  // A special URL's host is a domain: read with its escapes undone, it may hold no forbidden code point
  // either, nor a '%' (so "onavitiste%7c" is no host, as "onavitiste|" is none). International names
  // arrive in their ASCII form from every URL parser that hands them on; raw bytes beyond ASCII would
  // need the standard's name mapping, which is not done here, so they are refused.
  std::string domain;
  if (special && (host.empty() || host.front() != '[')) {
    domain = percent_decode(host, false);
    for (const char c : domain)
      if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f ||
          std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos)
        return false;
    host = domain;
  }
  if (web && host.empty()) return false;
  unsigned value = 0;
  for (const char c : port) {
    if (!is_digit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return false;
  }

  out += "//";
  // The first colon parts the user from the password; any later one is the password's.
  const auto split = userinfo.find(':');
  const std::string_view user = userinfo.substr(0, split);
  const std::string_view password = split == std::string_view::npos ? std::string_view() : userinfo.substr(split + 1);
  if (!user.empty() || !password.empty()) {
    append_encoded(out, user, EncodeSet::Userinfo);
    if (!password.empty()) {
      out += ':';
      append_encoded(out, password, EncodeSet::Userinfo);
    }
    out += '@';
  }
  if (special) {
    out += ascii_lower(host);
  } else {
    append_encoded(out, host, EncodeSet::Opaque);
  }
  if (!port.empty() && value != default_port(scheme)) out.append(1, ':').append(std::to_string(value));
  return true;
}

// The path, the query and the fragment, each encoded with its own set.
void append_path_query_fragment(std::string& out, std::string_view rest, bool special, bool has_authority) {
  const auto path_end = rest.find_first_of("?#");
  std::string path(rest.substr(0, path_end));
  rest.remove_prefix(path_end == std::string_view::npos ? rest.size() : path_end);
  if (special) {
    for (char& c : path)
      if (c == '\\') c = '/';
    if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  }
  const bool opaque = !has_authority && (path.empty() || path.front() != '/');
  append_encoded(out, path, opaque ? EncodeSet::Opaque : EncodeSet::Path);
  if (!rest.empty() && rest.front() == '?') {
    const auto query_end = rest.find('#');
    out += '?';
    append_encoded(out, rest.substr(1, query_end == std::string_view::npos ? std::string_view::npos : query_end - 1),
                   special ? EncodeSet::SpecialQuery : EncodeSet::Query);
    rest.remove_prefix(query_end == std::string_view::npos ? rest.size() : query_end);
  }
  if (!rest.empty() && rest.front() == '#') {
    out += '#';
    append_encoded(out, rest.substr(1), EncodeSet::Fragment);
  }
}

// An absolute URL read as the URL standard reads one and serialised as it serialises one, or nothing
// where the standard's parser fails: the scheme and a web URL's host in lower case, each part
// percent-encoded with its own set, so that a space in the query arrives as %20. Left out, since only
// the query is read: international host names and dot segments in paths.
std::optional<std::string> read_absolute_url(std::string_view input) {
  const std::string text = trimmed_input(input);
  const auto scheme = scheme_of(text);
  if (!scheme) return std::nullopt;
  const bool web = *scheme == "http" || *scheme == "https" || *scheme == "ws" || *scheme == "wss" || *scheme == "ftp";
  const bool special = web || *scheme == "file";
  const auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };

  std::string_view rest = std::string_view(text).substr(scheme->size() + 1);
  bool has_authority = true;
  bool file_without_host = false;
  if (web) {
    // The web's schemes take any run of slashes before the authority.
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
  } else if (special) {
    if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
      rest.remove_prefix(2);
    } else {
      file_without_host = true;  // "file:/tmp" names a file on this machine
    }
  } else if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    rest.remove_prefix(2);
  } else {
    has_authority = false;  // an opaque path, or a path without a host
  }

  std::string out = *scheme + ":";
  if (has_authority) {
    std::size_t end = 0;
    while (!file_without_host && end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#')
      ++end;
    if (!append_authority(out, rest.substr(0, end), *scheme, web, special)) return std::nullopt;
    rest.remove_prefix(end);
  }
  append_path_query_fragment(out, rest, special, has_authority);
  return out;
}

}  // namespace

std::optional<std::string> absolute_url_text(std::string_view input) { return read_absolute_url(input); }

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
  // Read whole: a raw NUL byte or anything after the array makes the payload unreadable.
  const auto value = parse_ordered(payload_json, kMaxArgumentDepth);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> urls;
  for (const auto& item : *value) {
    if (!item.is_string()) return std::nullopt;
    auto text = read_absolute_url(item.get<std::string>());
    if (!text) return std::nullopt;
    urls.push_back(std::move(*text));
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
