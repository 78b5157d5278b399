/*
 * Checks the exact bytes that writeText and printText put into a stdio stream, by writing to a
 * temporary file and reading it back.
 */
#include "share/text_output.h"

#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string written(const std::function<void(FILE*)>& write) {
  FILE* file = std::tmpfile();
  write(file);
  std::fflush(file);
  // The position after the flush is the byte count, so it has to be taken before the rewind.
  std::string bytes(static_cast<size_t>(std::ftell(file)), '\0');
  std::rewind(file);
  const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  bytes.resize(got);
  return bytes;
}

TEST(TextOutput, EveryLineFeedGoesOutAsCarriageReturnLineFeedOnce) {
  EXPECT_EQ(written([](FILE* f) { writeText(f, "a\nb\n\nc"); }), "a\r\nb\r\n\r\nc");
  EXPECT_EQ(written([](FILE* f) { writeText(f, "\r1 - X\r2 - Y"); }), "\r1 - X\r2 - Y");
  EXPECT_EQ(written([](FILE* f) { printText(f, "\r%50.50s", ""); }), "\r" + std::string(50, ' '));
  EXPECT_EQ(written([](FILE* f) { printText(f, "%d%%\n", 5); }), "5%\r\n");
}

// With the brackets, carriage return and line feed, the 3000-letter name makes 3004 bytes.
TEST(TextOutput, LongFormattedTextIsNeverCutShort) {
  const std::string longName(3000, 'n');
  EXPECT_EQ(written([&](FILE* f) { printText(f, "[%s]\n", longName.c_str()); }),
            "[" + longName + "]\r\n");
}

}  // namespace
