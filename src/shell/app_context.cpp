#include "shell/app_context.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "shell/native_window.h"
#include "vistelo/build_config.h"

namespace vistelo::shell {
namespace {

std::string decompress(const EmbeddedFile& file) {
  std::string out(file.raw_size, '\0');
  std::size_t size = out.size();
  const auto rc = BrotliDecoderDecompress(file.size, file.data, &size, reinterpret_cast<std::uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != file.raw_size)
    throw std::runtime_error(std::string("corrupt embedded page ") + file.path);
  return out;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Position just after the opening tag `<name ...>`, or npos.
std::size_t after_tag(const std::string& lowered, std::string_view name) {
  const std::string open = std::string(1, '<').append(name);
  for (std::size_t at = lowered.find(open); at != std::string::npos; at = lowered.find(open, at + 1)) {
    const char next = at + open.size() < lowered.size() ? lowered[at + open.size()] : '\0';
    if (next != '>' && !std::isspace(static_cast<unsigned char>(next))) continue;
    const auto close = lowered.find('>', at);
    return close == std::string::npos ? std::string::npos : close + 1;
  }
  return std::string::npos;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

PageStore::PageStore(const EmbeddedFile* files, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (files[i].path != nullptr) files_.emplace(files[i].path, &files[i]);
}

PageFile PageStore::serve(std::string_view path) const {
  auto it = files_.find(path);
  if (it == files_.end()) it = files_.find(std::string_view("/index.html"));
  if (it == files_.end()) return {"text/plain", ""};
  return {mime_for(it->first), decompress(*it->second)};
}

const WindowDefinition* AppContext::definition(std::string_view label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

std::string mime_for(std::string_view path) {
  struct Entry {
    std::string_view ext;
    std::string_view mime;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html"},        {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},          {".json", "application/json"}, {".png", "image/png"},
      {".svg", "image/svg+xml"},     {".ico", "image/x-icon"},      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},       {".woff2", "font/woff2"},      {".woff", "font/woff"},
      {".txt", "text/plain"},        {".map", "application/json"},  {".wasm", "application/wasm"},
  };
  const std::string p = lower(path);
  for (const auto& t : kTypes)
    if (ends_with(p, t.ext)) return std::string(t.mime);
  return "application/octet-stream";
}

std::vector<std::string> connect_origins(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return {};
  const std::string scheme = lower(url.substr(0, sep));
  std::string_view rest = url.substr(sep + 3);
  const auto end = rest.find_first_of("/?#");
  const std::string host = lower(rest.substr(0, end));
  if (host.empty()) return {};
  // The server's host over both secure schemes; a plain-text build setting is admitted as it stands.
  std::vector<std::string> out{"wss://" + host, "https://" + host};
  if (scheme != "wss" && scheme != "https") out.push_back(scheme + "://" + host);
  return out;
}

std::string content_policy(std::string_view signaling_url, std::string_view update_url) {
  std::vector<std::string> connect = {"'self'", "ipc:", "http://ipc.localhost"};
  // Only the servers the build names: a build pointed at the service admits no loopback server.
  for (const auto url : {signaling_url, update_url})
    for (auto& origin : connect_origins(url)) connect.push_back(std::move(origin));
  std::vector<std::string> unique;
  for (auto& s : connect)
    if (std::find(unique.begin(), unique.end(), s) == unique.end()) unique.push_back(std::move(s));
  std::string policy = "default-src 'self'; connect-src";
  for (const auto& s : unique) policy += " " + s;
  policy += "; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline' 'nonce-";
  policy += kNoncePlaceholder;
  policy += "'; script-src 'self'; font-src 'self' data:";
  return policy;
}

std::string admit_connect_origin(std::string_view policy, std::string_view origin) {
  std::string out(policy);
  const auto at = out.find("connect-src");
  if (at == std::string::npos || origin.empty()) return out;
  // Last in the directive's list.
  const auto end = out.find(';', at);
  std::string admitted(1, ' ');
  admitted.append(origin);
  out.insert(end == std::string::npos ? out.size() : end, admitted);
  return out;
}

std::string prepare_html(std::string_view html, std::string_view policy, std::string_view nonce) {
  std::string page(html);
  replace_all(page, kNoncePlaceholder, nonce);
  std::string filled(policy);
  replace_all(filled, kNoncePlaceholder, nonce);
  const std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + filled + "\">";
  const std::string lowered = lower(page);
  auto at = after_tag(lowered, "head");
  if (at == std::string::npos) at = after_tag(lowered, "html");
  if (at == std::string::npos) at = 0;
  page.insert(at, meta);
  return page;
}

AppContext build_app_context() {
  AppContext ctx{{}, PageStore(kEmbeddedFiles, kEmbeddedFileCount), "", ""};
  ctx.windows = {
      {.label = "main",
       .page = "index.html",
       .title = "Vistelo — 고객 에이전트",
       .width = 420,
       .height = 640,
       .visible = true,
       .focused = true},
      {.label = "overlay",
       .page = "overlay.html",
       .title = "Vistelo 표시",
       .width = 800,
       .height = 600,
       .resizable = false,
       .decorations = false,
       .transparent = true,
       .always_on_top = true,
       .skip_taskbar = true,
       .content_protected = true,
       .click_through = true,
       .shadow = false},
      {.label = "chat-toast",
       .page = "toast.html",
       .title = "Vistelo 채팅",
       .width = 360,
       .height = 128,
       .resizable = false,
       .decorations = false,
       .always_on_top = true,
       .skip_taskbar = true},
  };
  if (!ctx.pages.contains("/index.html")) throw std::runtime_error("the embedded pages hold no /index.html");
  ctx.content_policy = content_policy(build::kSignalingUrl, build::kUpdateBaseUrl);
  ctx.page_config = nlohmann::ordered_json{{"signalingUrl", build::kSignalingUrl},
                                           {"updateBaseUrl", build::kUpdateBaseUrl},
                                           {"platform", std::string(page_platform())}}
                        .dump();
  return ctx;
}

}  // namespace vistelo::shell
