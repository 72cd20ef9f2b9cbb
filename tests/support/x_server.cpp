#include "support/x_server.h"

#include <gtest/gtest.h>

namespace vistelo::testing {
namespace {

XServer* g_server = nullptr;

class XServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    server_ = XServer::start_two_monitors();
    g_server = server_.get();
  }
  void TearDown() override {
    g_server = nullptr;
    server_.reset();
  }

 private:
  std::unique_ptr<XServer> server_;
};

}  // namespace

void require_x_server_for_all_tests() { ::testing::AddGlobalTestEnvironment(new XServerEnvironment); }

XServer* shared_x_server() { return g_server; }

}  // namespace vistelo::testing
