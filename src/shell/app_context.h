#pragma once
// The configuration fixed at build time: the windows, the content policy and the embedded pages.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/embedded_pages.h"
#include "shell/window_definition.h"

namespace vistelo::shell {

inline constexpr std::string_view kPageScheme = "vistelo-app";
inline constexpr std::string_view kPageHost = "local";
inline constexpr std::string_view kNoncePlaceholder = "__CSP_NONCE__";

struct PageFile {
  std::string mime;
  std::string body;
};

class PageStore {
 public:
  explicit PageStore(const EmbeddedFile* files, std::size_t count);
  // The stored file, or the main page for a path that is not stored.
  PageFile serve(std::string_view path) const;
  bool contains(std::string_view path) const { return files_.count(std::string(path)) != 0; }

 private:
  std::map<std::string, const EmbeddedFile*, std::less<>> files_;
};

struct AppContext {
  std::vector<WindowDefinition> windows;
  PageStore pages;
  std::string content_policy;  // with kNoncePlaceholder where the style nonce goes
  std::string page_config;     // JSON handed to the pages

  const WindowDefinition* definition(std::string_view label) const;
};

// Throws std::runtime_error when the embedded pages cannot serve the windows.
AppContext build_app_context();

// The policy's connect-src origins of one build-time URL: its host over wss and https, and its own
// origin when that is plain text.
std::vector<std::string> connect_origins(std::string_view url);
std::string content_policy(std::string_view signaling_url, std::string_view update_url);
// The policy with one more connect-src origin (the frame socket's, known only once it listens).
std::string admit_connect_origin(std::string_view policy, std::string_view origin);

// An HTML page with the policy as its first head element and every nonce placeholder filled.
std::string prepare_html(std::string_view html, std::string_view policy, std::string_view nonce);

std::string mime_for(std::string_view path);

}  // namespace vistelo::shell
