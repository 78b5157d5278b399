#include "share/cp437.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(CodePage437, GlyphsAsUtf8) {
  const struct {
    std::string bytes;
    std::string shown;
  } cases[] = {
      {"Plain ASCII 09~", "Plain ASCII 09~"},
      {"\x82\x94\x81\xA4", "éöüñ"},
      {"\x01\x1B\x07\x0D", "☺←•♪"},
      {"\x7F", "⌂"},
      {"\xB0\xDB\xFE", "░█■"},
      {"\xFF", "\u00a0"},
  };
  for (const auto& c : cases) EXPECT_EQ(cp437ToUtf8(c.bytes), c.shown);
  // No byte survives as a control character.
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  for (const unsigned char c : cp437ToUtf8(all)) EXPECT_FALSE(c < 0x20 || c == 0x7F);
}

}  // namespace
