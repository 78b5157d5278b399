#include "share/text_file.h"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

// The file is opened as it is and cut only when asked, once the caller knows that it may
// be cut.
TEST(TextFile, ReplacesAnExistingFileFoundIgnoringCaseOnceCut) {
  TempDir dir(true);
  writeFile(dir.path() + "/quintarr.out", "old report line\r\n");
  const TextFile report = openTextFile("QUINTARR.OUT");
  ASSERT_TRUE(report);
  EXPECT_EQ(readFile(dir.path() + "/quintarr.out"), "old report line\r\n");
  ASSERT_TRUE(cutTextFile(report));
  writeTextLine(report, " Someone UNDELETED\n");
  closeOpenTextFiles();
  EXPECT_EQ(readFile(dir.path() + "/quintarr.out"), " Someone UNDELETED\r\n");

  // A name that is a directory cannot be opened.
  ASSERT_EQ(::mkdir((dir.path() + "/BUSY.OUT").c_str(), 0777), 0);
  EXPECT_FALSE(openTextFile("BUSY.OUT"));
}

}  // namespace
