#include "support/plain_x_server.h"

#include <signal.h>

#include "support/x_server.h"

namespace vistelo::testing {

std::unique_ptr<PlainXServer> PlainXServer::start(int width, int height, int depth) {
  auto launched =
      launch_xvfb(std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth));
  if (!launched) return nullptr;
  std::unique_ptr<PlainXServer> server(new PlainXServer);
  server->pid_ = launched->pid;
  server->name_ = launched->name;
  return server;
}

PlainXServer::~PlainXServer() { stop_xvfb(pid_, SIGTERM); }

}  // namespace vistelo::testing
