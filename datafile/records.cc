#include "datafile/records.h"

void clearBits(uint8_t* bits, int16_t firstBit, int16_t lengthBytes) {
  const int16_t limit = static_cast<int16_t>(lengthBytes * 8);
  // A negative first bit would name bytes before the array; there are no such bits.
  for (int16_t k = firstBit < 0 ? 0 : firstBit; k < limit; ++k)
    bits[k / 8] &= static_cast<uint8_t>(~(1u << (k % 8)));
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
