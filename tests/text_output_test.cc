#include "share/text_output.h"

#include "share/cp437.h"
#include "share/text_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <string>

#include "tests/test_support.h"

namespace {

std::string written(const std::function<void(FILE*)>& write) {
  FILE* file = std::tmpfile();
  write(file);
  std::fflush(file);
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

TEST(TextOutput, LongFormattedTextIsNeverCutShort) {
  const std::string longName(3000, 'n');
  EXPECT_EQ(written([&](FILE* f) { printText(f, "[%s]\n", longName.c_str()); }),
            "[" + longName + "]\r\n");
}

TEST(TextOutput, CodePage437GlyphsAsUtf8) {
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

TEST(TextOutput, TextFileReplacesAnExistingFileFoundIgnoringCase) {
  TempDir dir(true);
  writeFile(dir.path() + "/quintarr.out", "old report line\r\n");
  const TextFile report = openTextFile("QUINTARR.OUT");
  ASSERT_TRUE(report);
  writeTextLine(report, " Someone UNDELETED\n");
  closeOpenTextFiles();
  EXPECT_EQ(readFile(dir.path() + "/quintarr.out"), " Someone UNDELETED\r\n");

  // A name that is a directory cannot be opened.
  ASSERT_EQ(::mkdir((dir.path() + "/BUSY.OUT").c_str(), 0777), 0);
  EXPECT_FALSE(openTextFile("BUSY.OUT"));
}

}  // namespace
