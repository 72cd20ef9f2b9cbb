#pragma once
// Join tickets carried by deep links: the query parameter t of a URL.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/records.h"

namespace vistelo {

std::optional<std::string> ticket_from_url(std::string_view url);

// The first ticket of the URLs, in order.
std::optional<std::string> first_ticket(const std::vector<std::string>& urls);

struct JoinUrlHooks {
  std::function<void()> emit_join_ticket;  // emit "join-ticket" to all pages; failures ignored
  std::function<void()> show_main;         // bring the main window forward; failures ignored
};

// URLs that arrive while the application runs: store the first ticket, tell the pages, show main.
void apply_join_urls(JoinTicket& slot, const std::vector<std::string>& urls, const JoinUrlHooks& hooks);

// The payload of a later-opening notification: a JSON array of absolute URL strings; anything else
// (one bad entry is enough) gives nothing.
std::optional<std::vector<std::string>> parse_url_notification(std::string_view payload_json);

}  // namespace vistelo
