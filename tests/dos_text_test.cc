/*
 * Checks the conversion of program text to DOS line ends, alone and on printf-style formatted
 * strings, by comparing whole results byte for byte.
 */
#include "text/dos_text.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// What a DOS text stream holds of the text.
std::string dosText(const std::string& text) {
  std::string out;
  appendDosText(out, text);
  return out;
}

TEST(TextOutput, EveryLineFeedGoesOutAsCarriageReturnLineFeedOnce) {
  EXPECT_EQ(dosText("a\nb\n\nc"), "a\r\nb\r\n\r\nc");
  EXPECT_EQ(dosText("\r1 - X\r2 - Y"), "\r1 - X\r2 - Y");
  EXPECT_EQ(dosText("ends\r\n"), "ends\r\r\n") << "a '\\r' the program writes stays, and the line feed gets its own";
  // The width pads the empty string to 50 spaces, and the precision would cut a longer one to 50.
  EXPECT_EQ(dosText(formatString("\r%50.50s", "")), "\r" + std::string(50, ' '));
  EXPECT_EQ(dosText(formatString("%d%%\n", 5)), "5%\r\n");
}

TEST(TextOutput, LongFormattedTextIsNeverCutShort) {
  // At 3000 characters, a formatter with a smaller fixed buffer would lose the closing bracket and
  // line end.
  const std::string longName(3000, 'n');
  EXPECT_EQ(dosText(formatString("[%s]\n", longName.c_str())), "[" + longName + "]\r\n");
}

}  // namespace
