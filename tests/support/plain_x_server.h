#pragma once
// A private Xvfb with one screen of a chosen size and depth and no monitors of its own making, for
// tests of other pixel formats. Unlike XServer it leaves $DISPLAY alone.
#include <sys/types.h>

#include <memory>
#include <string>

namespace vistelo::testing {

class PlainXServer {
 public:
  // Null when Xvfb cannot be started.
  static std::unique_ptr<PlainXServer> start(int width, int height, int depth);
  ~PlainXServer();
  PlainXServer(const PlainXServer&) = delete;
  PlainXServer& operator=(const PlainXServer&) = delete;
  const std::string& display_name() const { return name_; }

 private:
  PlainXServer() = default;
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace vistelo::testing
