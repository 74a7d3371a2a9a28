/*
 * Checks the conversion between dotted decimal text and 32-bit IPv4 addresses in both directions.
 * The parser is tried against a table of texts and at the limit of its capacity. The formatter's
 * output is then read back through the parser, so a parser fault can fail that test too.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/Net.h"

namespace {

TEST(Ipv4Text, ReadsOnlyFourDottedDecimalNumbersOfAtMost255) {
  const struct {
    const char* text;
    bool valid;
    std::uint32_t hostOrder;
  } cases[] = {
      {"127.0.0.1", true, 0x7F000001},
      {"0.0.0.0", true, 0},
      {"255.255.255.255", true, 0xFFFFFFFF},
      {"192.168.10.254", true, 0xC0A80AFE},
      {"", false, 0},
      {"1.2.3", false, 0},
      {"1.2.3.4.5", false, 0},
      {"1.2.3.", false, 0},
      {".1.2.3", false, 0},
      {"1..2.3", false, 0},
      {"256.1.1.1", false, 0},
      {"1.1.1.1000", false, 0},
      {"01.2.3.4", false, 0},  // a leading zero reads as octal elsewhere
      {"1.2.3.04", false, 0},
      {"+1.2.3.4", false, 0},
      {" 1.2.3.4", false, 0},
      {"1.2.3.4 ", false, 0},
      {"1.2.3.4x", false, 0},
      {"0x7f.0.0.1", false, 0},
      {"box.local", false, 0},
  };
  for (const auto& c : cases) {
    // A marker value, so that a rejected text can be shown to leave the output untouched.
    std::uint32_t parsed = 0xDEADBEEF;
    // The capacity counts the terminator, hence the + 1.
    EXPECT_EQ(platform::parseIPv4(c.text, std::strlen(c.text) + 1, parsed), c.valid) << c.text;
    EXPECT_EQ(parsed, c.valid ? c.hostOrder : 0xDEADBEEF) << c.text;
  }
  std::uint32_t parsed = 0;
  EXPECT_FALSE(platform::parseIPv4(nullptr, 16, parsed));
}

TEST(Ipv4Text, ReadsNoFurtherThanItsCapacity) {
  // A fixed field filled to its end with no terminator: the address is what fits.
  const char field[7] = {'1', '.', '2', '.', '3', '.', '4'};
  std::uint32_t parsed = 0;
  ASSERT_TRUE(platform::parseIPv4(field, sizeof field, parsed));
  EXPECT_EQ(parsed, 0x01020304u);
  EXPECT_FALSE(platform::parseIPv4(field, 5, parsed));  // "1.2.3"
  EXPECT_FALSE(platform::parseIPv4(field, 0, parsed));
}

TEST(Ipv4Text, WritesDottedTextThatReadsBack) {
  for (std::uint32_t address : {0u, 0x7F000001u, 0xC0A80AFEu, 0xFFFFFFFFu}) {
    char text[16];
    platform::formatIPv4(address, text);
    std::uint32_t parsed = 0;
    ASSERT_TRUE(platform::parseIPv4(text, sizeof text, parsed)) << text;
    EXPECT_EQ(parsed, address);
  }
  char text[16];
  platform::formatIPv4(0xFFFFFFFF, text);
  // A literal comparison, independent of the parser.
  EXPECT_EQ(std::string(text), "255.255.255.255");
}

}  // namespace
