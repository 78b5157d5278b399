// The journal's CRC against an implementation that is not ours: Python's zlib.crc32, on
// random bytes of many lengths, in one piece and carried on over two.

#include "text/crc32.h"

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(Crc32, MatchesZlibOnRandomBytes) {
  EXPECT_EQ(crc32Of("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32Of("", 0), 0u);
  TempDir dir(false);
  std::mt19937 random(20261225);
  // Lengths around the eight-byte steps, and a record's and an entry's.
  const std::vector<size_t> lengths = {1, 2, 7, 8, 9, 15, 16, 17, 63, 1024, 1028, 1032, 4099, 65536 + 3};
  std::string script = "import zlib,sys\n";
  for (size_t i = 0; i < lengths.size(); ++i) {
    std::string bytes(lengths[i], '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    writeFile(dir.file("b" + std::to_string(i)), bytes);
    script += "print(zlib.crc32(open(sys.argv[1]+'/b" + std::to_string(i) + "','rb').read()))\n";
  }
  writeFile(dir.file("crc.py"), script);
  const ChildResult python = runProgram(Command{{PYTHON3_PROGRAM, dir.file("crc.py"), dir.path()}, {}, ""});
  ASSERT_EQ(python.exitCode, 0) << python.err;
  size_t at = 0;
  for (size_t i = 0; i < lengths.size(); ++i) {
    SCOPED_TRACE(std::to_string(lengths[i]) + " bytes");
    const size_t end = python.out.find('\n', at);
    ASSERT_NE(end, std::string::npos) << python.out;
    const uint32_t expected = static_cast<uint32_t>(std::stoul(python.out.substr(at, end - at)));
    at = end + 1;
    const std::string bytes = readFile(dir.file("b" + std::to_string(i)));
    EXPECT_EQ(crc32Of(bytes.data(), bytes.size()), expected);
    // Carried on over two pieces, split anywhere.
    const size_t split = static_cast<size_t>(random()) % (bytes.size() + 1);
    EXPECT_EQ(crc32Update(crc32Of(bytes.data(), split), bytes.data() + split, bytes.size() - split), expected);
  }
}

}  // namespace
