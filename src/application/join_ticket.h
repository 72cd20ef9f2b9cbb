#pragma once
// Join tickets carried by deep links: the query parameter t of a URL.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistelo {

// The shared record of the pending join ticket; a newer one replaces an untaken older one.
class JoinTicket {
 public:
  void store(std::string ticket) {
    std::lock_guard lock(mutex_);
    ticket_ = std::move(ticket);
  }
  std::optional<std::string> take() {
    std::lock_guard lock(mutex_);
    std::optional<std::string> out;
    out.swap(ticket_);
    return out;
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> ticket_;
};

std::optional<std::string> ticket_from_url(std::string_view url);

// The first ticket of the URLs, in order.
std::optional<std::string> first_ticket(const std::vector<std::string>& urls);

struct JoinUrlHooks {
  std::function<void()> emit_join_ticket;  // emit "join-ticket" to all pages; failures ignored
  std::function<void()> show_main;         // bring the main window forward; failures ignored
};

// URLs that arrive while the application runs: store the first ticket, tell the pages, show main.
void apply_join_urls(JoinTicket& slot, const std::vector<std::string>& urls, const JoinUrlHooks& hooks);

// An absolute URL as a standard URL parser reads and serialises it (a space in the query becomes %20),
// or nothing where that parser fails: what parse_url_notification accepts of each entry.
std::optional<std::string> absolute_url_text(std::string_view input);

// The payload of a later-opening notification: a JSON array of absolute URL strings, each given back
// as a standard URL parser serialises it (a space in the query arrives as %20); anything else (one bad
// entry is enough) gives nothing.
std::optional<std::vector<std::string>> parse_url_notification(std::string_view payload_json);

class CommandTable;

// take_join_ticket: the pending ticket, once.
void register_join_ticket_commands(CommandTable& table);

}  // namespace vistelo
