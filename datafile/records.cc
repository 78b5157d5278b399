#include "datafile/records.h"

void clearBits(uint8_t* bits, int16_t firstBit, int16_t lengthBytes) {
  // The bits from the first one up to the limit, a byte at a time: the first byte from
  // its bit on, then whole bytes. The limit is a multiple of 8 (8 times the length, kept
  // to 16 bits, as the BBS reckons it), so the last byte is always a whole one.
  const int16_t limit = static_cast<int16_t>(lengthBytes * 8);
  // A negative first bit would name bytes before the array; there are no such bits.
  const int first = firstBit < 0 ? 0 : firstBit;
  if (first >= limit) return;
  const int firstByte = first / 8;
  bits[firstByte] &= static_cast<uint8_t>(0xFFu >> (8 - first % 8));
  std::memset(bits + firstByte + 1, 0, static_cast<size_t>(limit / 8 - firstByte - 1));
}

void setDeleted(USERSDATA& user, bool deleted) {
  if (deleted)
    user.flags[0] |= kDeletedBit;
  else
    user.flags[0] &= static_cast<uint8_t>(~kDeletedBit);
}

void applyUserWriteRule(USERSDATA& user) {
  clearBits(user.flags, 10, 10);
  std::memset(user.reserved, 0, sizeof user.reserved);
}

void markDeleted(USERSDATA& user, bool deleted) {
  setDeleted(user, deleted);
  applyUserWriteRule(user);
}
