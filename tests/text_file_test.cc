#include "share/text_file.h"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

TEST(TextFile, ReplacesAnExistingFileFoundIgnoringCase) {
  TempDir dir(true);
  writeFile(dir.path() + "/quintarr.out", "old report line\r\n");
  TextFile report = openTextFile("QUINTARR.OUT");
  ASSERT_TRUE(report);
  writeTextLine(report, " Someone UNDELETED\n");
  closeOpenTextFiles();
  EXPECT_EQ(readFile(dir.path() + "/quintarr.out"), " Someone UNDELETED\r\n");

  // A name that is a directory cannot be opened.
  ASSERT_EQ(::mkdir((dir.path() + "/BUSY.OUT").c_str(), 0777), 0);
  EXPECT_FALSE(openTextFile("BUSY.OUT"));
}

}  // namespace
