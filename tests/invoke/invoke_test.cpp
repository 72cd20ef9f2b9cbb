#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/argument_shapes.h"

namespace {

// Runs the console on the lines; its answer lines, and its exit status.
std::vector<std::string> run_console(const std::vector<std::string>& lines, int* status) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("invoke-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                    std::to_string(reinterpret_cast<std::uintptr_t>(&lines)));
  std::filesystem::create_directories(dir);
  {
    std::ofstream in(dir / "in");
    for (const auto& l : lines) in << l << '\n';
  }
  const std::string command = std::string("'") + VISTELO_INVOKE + "' --platform fake < '" + (dir / "in").string() +
                              "' > '" + (dir / "out").string() + "'";
  *status = std::system(command.c_str());
  std::vector<std::string> out;
  std::ifstream answers(dir / "out");
  for (std::string l; std::getline(answers, l);) out.push_back(l);
  std::filesystem::remove_all(dir);
  return out;
}

std::string expected_line(bool ok, const std::string& error) {
  if (ok) return R"({"ok":null})";
  return nlohmann::json{{"err", error}}.dump();
}

TEST(Console, ArgumentShapesGetTheDispatchersAnswers) {
  const auto shapes = vistelo::testing::argument_shapes();
  // Input reaches the fake desktop only while its monitor is shared.
  std::vector<std::string> lines = {R"({"cmd":"start_capture","args":{"monitorId":0}})"};
  for (const auto& s : shapes) lines.push_back(R"({"cmd":"inject_input","args":)" + s.args + "}");
  // The request line itself nesting deep, and lone surrogates in its own members.
  lines.push_back(R"({"z":)" + vistelo::testing::copy_heavy(6279) + R"(,"cmd":"take_join_ticket"})");
  lines.push_back(R"({"cmd":"take_join_ticket","note":"\ud83d"})");
  lines.push_back(R"({"cmd":"get_monitor"})");
  lines.push_back(R"(["cmd"])");
  // Nothing after the request, a raw NUL included; a line far over the argument bound is not read.
  lines.push_back(R"({"cmd":"take_join_ticket"})" + std::string(1, '\0') + "junk");
  lines.push_back(R"({"cmd":"take_join_ticket","args":{"pad":")" + std::string(2u << 20, 'p') + "\"}}");
  int status = -1;
  const auto answers = run_console(lines, &status);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(answers.size(), lines.size());
  EXPECT_EQ(answers[0], R"({"ok":null})");
  for (std::size_t i = 0; i < shapes.size(); ++i)
    EXPECT_EQ(answers[i + 1], expected_line(shapes[i].ok, shapes[i].answer)) << shapes[i].name;
  EXPECT_EQ(answers[shapes.size() + 1], R"({"ok":null})");
  EXPECT_EQ(answers[shapes.size() + 2], R"({"ok":null})");
  EXPECT_EQ(answers[shapes.size() + 3], R"({"err":"Command get_monitor not found"})");
  EXPECT_EQ(answers[shapes.size() + 4], R"({"err":"request is not a JSON object"})");
  EXPECT_EQ(answers[shapes.size() + 5], R"({"err":"request is not a JSON object"})");
  EXPECT_EQ(answers[shapes.size() + 6], R"({"err":"request is longer than 1052672 bytes"})");
}

}  // namespace
