#pragma once

// DATA.DAT of four 1024-byte records in a fresh current directory, for the tests of the
// record locks and the shared opens and transfers above them.

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "share/shared_file.h"
#include "tests/support/data_layer_test.h"
#include "tests/support/temp_dir.h"

inline constexpr uint16_t kRecord = 1024;
inline constexpr int64_t kThird = 2048;  // record 3 of DATA.DAT: bytes 2048 to 3071

// unit, times times over.
inline std::string repeated(const std::string& unit, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += unit;
  return text;
}

// The data-layer fixture (data_layer_test.h); record n of DATA.DAT is filled with the
// letter 'A' + n - 1.
class FourRecordFileTest : public DataLayerTest {
 protected:
  void SetUp() override {
    DataLayerTest::SetUp();
    for (char letter = 'A'; letter <= 'D'; ++letter) original += std::string(kRecord, letter);
    writeFile(dataPath(), original);
  }

  std::string dataPath() const { return dir.file("DATA.DAT"); }
  SharedFile openData() { return sharedOpen("DATA.DAT", "r+b", kDenyNone); }

  std::string original;
};
