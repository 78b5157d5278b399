#include "datafile/records.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bbs_files.h"

namespace {

// Guard bytes on both sides of the bit array show that clearBits stays inside it.
constexpr size_t kGuard = 4;
constexpr uint8_t kGuardByte = 0xA5;

struct ClearCase {
  int16_t firstBit;
  int16_t lengthBytes;
  std::vector<uint8_t> before;
  std::vector<uint8_t> after;
};

// The bytes with kGuard guard bytes before and after them.
std::vector<uint8_t> guarded(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> memory(bytes.size() + 2 * kGuard, kGuardByte);
  std::copy(bytes.begin(), bytes.end(), memory.begin() + kGuard);
  return memory;
}

TEST(ClearBitsTest, ClearsFromTheFirstBitToTheEndOfTheArray) {
  const ClearCase cases[] = {
      // The write rule's call: bit numbers 10-79 of a 10-byte array.
      {10, 10, std::vector<uint8_t>(10, 0xFF), {0xFF, 0x03, 0, 0, 0, 0, 0, 0, 0, 0}},
      {10, 10, {0x5A, 0xF6, 0x81, 0, 0, 0, 0, 0, 0, 0x80}, {0x5A, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}},
      {0, 1, {0xFF}, {0x00}},
      {7, 1, {0xFF}, {0x7F}},
      {8, 2, {0xFF, 0xFF}, {0xFF, 0x00}},
      {3, 2, {0xFF, 0xFF}, {0x07, 0x00}},
      // A first bit at or beyond the end changes nothing.
      {16, 2, {0xFF, 0xFF}, {0xFF, 0xFF}},
      {80, 10, std::vector<uint8_t>(10, 0xFF), std::vector<uint8_t>(10, 0xFF)},
      {200, 10, std::vector<uint8_t>(10, 0xFF), std::vector<uint8_t>(10, 0xFF)},
      {5, 0, {}, {}},
      // There are no bits before the array: a negative first bit starts at bit 0.
      {-5, 1, {0xFF}, {0x00}},
      // The limit is reckoned in 16 bits: 4096 bytes make 32768 bits, which is -32768.
      {0, 4096, std::vector<uint8_t>(4096, 0xFF), std::vector<uint8_t>(4096, 0xFF)},
  };
  for (const ClearCase& c : cases) {
    SCOPED_TRACE("first bit " + std::to_string(c.firstBit) + ", " + std::to_string(c.lengthBytes) + " bytes");
    std::vector<uint8_t> memory = guarded(c.before);
    clearBits(memory.data() + kGuard, c.firstBit, c.lengthBytes);
    EXPECT_EQ(memory, guarded(c.after));
  }
}

// The rule bit by bit, as the BBS states it: for each bit number k from the first one
// while k is less than the limit (the length times 8, in 16 bits), clear bit k.
void clearBitsOneByOne(uint8_t* bits, int16_t firstBit, int16_t lengthBytes) {
  const int16_t limit = static_cast<int16_t>(lengthBytes * 8);
  for (int16_t k = firstBit < 0 ? 0 : firstBit; k < limit; ++k) bits[k / 8] &= static_cast<uint8_t>(~(1u << (k % 8)));
}

// Whole bytes at a time give what the bit-by-bit rule gives, at every first bit within
// a byte, on arrays whose limit wraps around 16 bits too (8,193 bytes make 65,544 bits,
// which is 8: only the first byte is cleared), on bytes of every pattern.
TEST(ClearBitsTest, ByteMasksGiveWhatTheBitByBitRuleGives) {
  const int16_t lengths[] = {0, 1, 2, 3, 10, 11, 556, 4095, 4096, 4097, 8191, 8192, 8193, -1, -4096, -8191};
  const int16_t firstBits[] = {-32768, -9, -1, 0, 1, 5, 7, 8, 9, 10, 15, 16, 17, 63, 64, 79, 80, 81, 4447, 32767};
  uint32_t seed = 20261222;
  for (const int16_t length : lengths) {
    // A negative length names no bytes of its own; its wrapped limit may still reach
    // the first byte.
    const size_t size = length > 0 ? static_cast<size_t>(length) : 1;
    std::vector<uint8_t> pattern(size);
    for (uint8_t& byte : pattern) {
      seed = seed * 1103515245u + 12345u;
      byte = static_cast<uint8_t>(seed >> 16) | 0x11;
    }
    for (const int16_t first : firstBits) {
      SCOPED_TRACE("first bit " + std::to_string(first) + ", " + std::to_string(length) + " bytes");
      std::vector<uint8_t> masked = guarded(pattern);
      std::vector<uint8_t> oneByOne = guarded(pattern);
      clearBits(masked.data() + kGuard, first, length);
      clearBitsOneByOne(oneByOne.data() + kGuard, first, length);
      ASSERT_EQ(masked, oneByOne);
    }
  }
}

// A user record with no zero byte anywhere, each byte telling its offset apart.
USERSDATA patternedUser() {
  USERSDATA user;
  auto* bytes = reinterpret_cast<uint8_t*>(&user);
  for (size_t i = 0; i < sizeof user; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1) | 0x01;
  return user;
}

TEST(UserWriteRuleTest, ZeroesTheUnusedFlagsAndTheReservedTailOnly) {
  const USERSDATA before = patternedUser();
  USERSDATA user = before;
  applyUserWriteRule(user);
  const auto* was = reinterpret_cast<const uint8_t*>(&before);
  const auto* now = reinterpret_cast<const uint8_t*>(&user);
  for (size_t i = 0; i < 459; ++i) ASSERT_EQ(now[i], was[i]) << "byte " << i;
  EXPECT_EQ(now[459], was[459] & 0x03) << "flag bits 8 and 9 stay, 10 to 15 go";
  for (size_t i = 460; i < sizeof user; ++i) ASSERT_EQ(now[i], 0) << "byte " << i;
}

TEST(UserWriteRuleTest, DeletedBitChangesAloneAmongTheUsedFlags) {
  USERSDATA user = patternedUser();
  user.flags[0] = 0xFD;  // every flag but deleted
  setDeleted(user, true);
  EXPECT_EQ(user.flags[0], 0xFF);
  EXPECT_TRUE(isDeleted(user));
  setDeleted(user, false);
  EXPECT_EQ(user.flags[0], 0xFD);
  EXPECT_FALSE(isDeleted(user));
  EXPECT_TRUE(isLockedOut(user));
  user.flags[0] = 0x02;
  EXPECT_FALSE(isLockedOut(user));
}

// The change of the pass and the undo: the deleted bit as asked, the write rule applied,
// every other byte as it was.
TEST(UserWriteRuleTest, MarkDeletedSetsTheBitAsAskedAndAppliesTheWriteRule) {
  for (const bool deleted : {true, false}) {
    for (const uint8_t firstFlags : {uint8_t{0x00}, uint8_t{0xFF}}) {
      SCOPED_TRACE(testing::Message() << "deleted " << deleted << ", flags[0] " << int{firstFlags});
      USERSDATA user = patternedUser();
      user.flags[0] = firstFlags;
      USERSDATA expected = user;
      applyUserWriteRule(expected);
      expected.flags[0] = deleted ? firstFlags | kDeletedBit : firstFlags & ~kDeletedBit;
      markDeleted(user, deleted);
      EXPECT_EQ(std::memcmp(&user, &expected, sizeof user), 0);
      EXPECT_EQ(isDeleted(user), deleted);
    }
  }
}

// Fields as the BBS stores them, read from the record's raw bytes.
TEST(UserRecordTest, FieldsReadFromTheirOffsets) {
  std::string bytes(sizeof(USERSDATA), '\0');
  bytes.replace(0, 9, "Jane Doe\0", 9);
  bytes.replace(391, 9, "12/31/99\0", 9);
  bytes[408] = static_cast<char>(0xFE);  // -2, little-endian
  bytes[409] = static_cast<char>(0xFF);
  bytes[458] = 0x03;
  const USERSDATA user = recordFromBytes<USERSDATA>(bytes);
  EXPECT_EQ(fieldText(user.name), "Jane Doe");
  EXPECT_EQ(fieldText(user.lastCall), "12/31/99");
  EXPECT_EQ(user.securityLevel, -2) << "the security level is signed";
  EXPECT_TRUE(isLockedOut(user));
  EXPECT_TRUE(isDeleted(user));
}

}  // namespace
