// What a run wrote over the bytes that its journal holds, as the undo checks a record
// against it without making it: for records of every kind, the check agrees with the
// record made by the write rule, and every byte of the record counts: one byte off
// anywhere, and it is not what the run wrote.

#include "datafile/undo_journal.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

USERSDATA filled(uint8_t seed, uint8_t firstFlags, bool tail) {
  USERSDATA user;
  auto* bytes = reinterpret_cast<uint8_t*>(&user);
  for (size_t i = 0; i < sizeof user; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + seed);
  user.flags[0] = firstFlags;
  if (!tail) {
    user.flags[1] &= 0x03;
    std::memset(user.flags + 2, 0, sizeof user.flags - 2);
    std::memset(user.reserved, 0, sizeof user.reserved);
  }
  return user;
}

TEST(WhatTheRunWrote, TheCheckAgreesWithTheRecordTheWriteRuleMakesByteForByte) {
  const USERSDATA befores[] = {
      filled(1, 0x00, true), filled(2, 0x02, true), filled(3, 0xFF, true), filled(4, 0xFD, true),
      filled(5, 0x00, false), filled(6, 0x02, false), filled(7, 0xFE, false),
  };
  for (const USERSDATA& before : befores) {
    SCOPED_TRACE(testing::Message() << "flags[0] " << int{before.flags[0]} << ", flags[1] " << int{before.flags[1]});
    const USERSDATA wrote = whatTheRunWrote(before);
    EXPECT_NE(isDeleted(wrote), isDeleted(before));
    EXPECT_TRUE(holdsWhatTheRunWrote(wrote, before));
    EXPECT_FALSE(holdsWhatTheRunWrote(before, before)) << "the bytes as read are not what the run wrote";
    for (size_t at = 0; at < sizeof wrote; ++at) {
      for (const uint8_t flip : {uint8_t{0x01}, uint8_t{0x02}, uint8_t{0x04}, uint8_t{0x80}}) {
        USERSDATA other = wrote;
        reinterpret_cast<uint8_t*>(&other)[at] ^= flip;
        ASSERT_FALSE(holdsWhatTheRunWrote(other, before)) << "byte " << at << " turned over by " << int{flip};
      }
    }
  }
}

}  // namespace
