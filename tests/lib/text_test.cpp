#include "lib/text.h"

#include <gtest/gtest.h>

namespace vistelo {
namespace {

TEST(Utf8Lossy, ReplacesEachBrokenSequence) {
  EXPECT_EQ(utf8_lossy("ok \xC3\xA9"), "ok \xC3\xA9");
  EXPECT_EQ(utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xF0\x9F\x98\x80!"), "\xF0\x9F\x98\x80!");
}

}  // namespace
}  // namespace vistelo
