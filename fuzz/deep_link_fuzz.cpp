// Links from outside: the launch arguments, the URL notification a later start hands over, the
// ticket in a URL's query, and the check that decides what the system opener is given.
//
// The first byte picks what the rest is:
//   'a'  launch arguments, split at NUL bytes, as a later start reads and hands them over;
//   'n'  a URL notification's payload;
//   'o'  a URL that a page asks to open;
//   else a URL whose ticket is read.
#include <QString>
#include <QUrl>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "application/join_ticket.h"
#include "shell/pages.h"
#include "shell/single_instance.h"

namespace {

[[noreturn]] void fail(const char* why, std::string_view input) {
  std::fprintf(stderr, "deep_link_fuzz: %s: %.*s\n", why, static_cast<int>(input.size()), input.data());
  std::abort();
}

bool valid_utf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUtf8() == QByteArray(text.data(), static_cast<qsizetype>(text.size())); }

void check_ticket(std::string_view url) {
  const auto ticket = vistelo::ticket_from_url(url);
  if (!ticket) return;
  if (ticket->size() < 20) fail("a ticket shorter than 20 bytes", url);
  if (!valid_utf8(*ticket)) fail("a ticket that is not UTF-8", url);
}

// What the running agent does with a payload: a ticket is stored exactly when the event goes out, and
// the main window comes forward either way.
void check_notification(std::string_view payload) {
  auto urls = vistelo::parse_url_notification(payload);
  if (!urls) return;
  vistelo::JoinTicket slot;
  bool emitted = false;
  bool shown = false;
  vistelo::apply_join_urls(slot, *urls, {[&] { emitted = true; }, [&] { shown = true; }});
  if (!shown) fail("a notification that does not bring the main window forward", payload);
  if (emitted != slot.take().has_value()) fail("a ticket event without a ticket, or the other way", payload);
  for (const auto& url : *urls) check_ticket(url);
}

// A later start reads its arguments and hands them to the running agent as a notification, which must
// take every URL the start took: otherwise a link that opened the program is dropped on the way.
void check_launch(std::string_view text) {
  std::vector<std::string> words{"vistelo-agent"};
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = std::min(text.find('\0', start), text.size());
    words.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const auto urls = vistelo::shell::launch_urls(static_cast<int>(words.size()), argv.data());
  for (const auto& url : urls) {
    // Each is already in the standard's serialisation, so reading it again changes nothing.
    if (vistelo::absolute_url_text(url) != url) fail("a launch URL that does not read back as itself", url);
    check_ticket(url);
  }
  const std::string payload = nlohmann::json(urls).dump();
  const auto handed = vistelo::parse_url_notification(payload);
  if (!handed) fail("launch URLs that the running agent refuses", payload);
  if (*handed != urls) fail("launch URLs changed on the way", payload);
  check_notification(payload);
}

// The opener is given only web and mail/phone links, and a web link names a host.
void check_openable(std::string_view text) {
  const QString raw = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  for (const auto mode : {QUrl::TolerantMode, QUrl::StrictMode}) {
    const QUrl url(raw, mode);
    if (!vistelo::shell::is_openable(url)) continue;
    const QString scheme = url.scheme().toLower();
    const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https");
    if (!web && scheme != QLatin1String("mailto") && scheme != QLatin1String("tel"))
      fail("an opened URL of another scheme", text);
    if (web && url.host().isEmpty()) fail("an opened web URL without a host", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0]) {
    case 'a':
      check_launch(text);
      break;
    case 'n':
      check_notification(text);
      break;
    case 'o':
      check_openable(text);
      break;
    default:
      check_ticket(text);
      check_notification(text);
  }
  return 0;
}
