#include "text/cp437.h"

#include <iconv.h>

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

// The text of the code page, as the C library's own converter decodes it: every byte,
// control bytes as the control characters they are.
TEST(CodePage437, DecodedTextIsWhatTheCLibraryDecodes) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  const iconv_t converter = iconv_open("UTF-8", "CP437");
  if (converter == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "the C library has no CP437 converter";
  std::string expected(all.size() * 4, '\0');
  char* in = all.data();
  size_t inLeft = all.size();
  char* out = expected.data();
  size_t outLeft = expected.size();
  ASSERT_NE(iconv(converter, &in, &inLeft, &out, &outLeft), static_cast<size_t>(-1));
  iconv_close(converter);
  expected.resize(expected.size() - outLeft);
  EXPECT_EQ(decodeCp437(all), expected);
  EXPECT_EQ(decodeCp437("Ren\x82 \x1B[2J"), "René \x1B[2J");
}

}  // namespace
