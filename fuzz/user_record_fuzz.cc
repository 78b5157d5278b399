// A whole user record through the decision and the write rule, with fuzzed settings.
//
// Input: 11 bytes of settings, then the 1,024-byte record (a shorter input is padded
// with zero bytes, a longer one cut):
//   0  DAYS, 16-bit little-endian, its sign bit dropped (DAYS is never negative here)
//   2  LOWER, 16-bit little-endian } swapped when LOWER is the greater:
//   4  UPPER, 16-bit little-endian } the pass only runs with LOWER <= UPPER
//   6  cutoff, 32-bit little-endian, signed
//   10 zone: low 7 bits modulo 49 are hours west of UTC plus 24 (so -24..24), top bit
//      daylight saving
//
// Properties: decideUser agrees with a reading of the decision table made here from
// the record's bytes; applyAction, for every action, leaves every byte alone except
// the deleted bit (set only by kDelete, cleared only by kUndelete), bits 10-79 of the
// flags and bytes 468-1023, which are all zero after a change and untouched without
// one; changesRecord is true exactly for the actions that change the deleted bit.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "datafile/records.h"
#include "fuzz/fuzz_check.h"
#include "purge/rules/last_call.h"
#include "purge/rules/settings.h"
#include "purge/rules/user_decision.h"

namespace {

constexpr size_t kSettingsSize = 11;
constexpr size_t kRecordSize = 1024;

// Where the decision and the write rule look, by offset, apart from the record type.
constexpr size_t kLastCallOffset = 391;
constexpr size_t kLastCallWidth = 17;  // up to the security level at 408
constexpr size_t kLevelOffset = 408;
constexpr size_t kFlagsOffset = 458;        // bit 0 locked out, bit 1 deleted
constexpr size_t kUnusedFlagsOffset = 459;  // bits 2-7 of this byte are flag bits 10-15
constexpr size_t kTailOffset = 460;         // flag bytes 460-467, then the reserved 468-1023
constexpr uint8_t kLockedOut = 0x01;
constexpr uint8_t kDeleted = 0x02;
constexpr uint8_t kUnusedBitsOf459 = 0xFC;

const char* nameOf(UserAction action) {
  switch (action) {
    case UserAction::kAlreadyDeleted: return "kAlreadyDeleted";
    case UserAction::kLockedOut: return "kLockedOut";
    case UserAction::kSkippedLower: return "kSkippedLower";
    case UserAction::kSkippedUpper: return "kSkippedUpper";
    case UserAction::kKeep: return "kKeep";
    case UserAction::kNothingToUndelete: return "kNothingToUndelete";
    case UserAction::kDelete: return "kDelete";
    case UserAction::kUndelete: return "kUndelete";
    case UserAction::kKeptFromDelete: return "kKeptFromDelete";
    case UserAction::kKeptFromUndelete: return "kKeptFromUndelete";
  }
  return "?";
}

constexpr UserAction allActions[] = {
    UserAction::kAlreadyDeleted, UserAction::kLockedOut,         UserAction::kSkippedLower, UserAction::kSkippedUpper,
    UserAction::kKeep,           UserAction::kNothingToUndelete, UserAction::kDelete,       UserAction::kUndelete,
};

uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

PassSettings settingsOf(const uint8_t* bytes) {
  PassSettings settings;
  settings.DAYS = static_cast<int16_t>(read16(bytes) & 0x7FFF);
  settings.LOWER = static_cast<int16_t>(read16(bytes + 2));
  settings.UPPER = static_cast<int16_t>(read16(bytes + 4));
  if (settings.LOWER > settings.UPPER) std::swap(settings.LOWER, settings.UPPER);
  settings.cutoff = static_cast<int32_t>(read32(bytes + 6));
  settings.zone.secondsWest = ((bytes[10] & 0x7F) % 49 - 24) * 3600;
  settings.zone.daylightSaving = (bytes[10] & 0x80) != 0;
  return settings;
}

// The decision table read from the bytes: already deleted (delete mode only), locked
// out, level at or below LOWER, level at or above UPPER; then undelete mode undeletes a
// deleted user, and delete mode deletes a user whose last call is neither blank (0) nor
// at or after the cutoff.
UserAction modelDecision(const uint8_t* record, const PassSettings& settings) {
  const bool deleted = (record[kFlagsOffset] & kDeleted) != 0;
  const bool lockedOut = (record[kFlagsOffset] & kLockedOut) != 0;
  const auto level = static_cast<int16_t>(read16(record + kLevelOffset));
  const bool deleteMode = settings.DAYS != 0;

  if (deleted && deleteMode) return UserAction::kAlreadyDeleted;
  if (lockedOut) return UserAction::kLockedOut;
  if (level <= settings.LOWER) return UserAction::kSkippedLower;
  if (level >= settings.UPPER) return UserAction::kSkippedUpper;
  if (!deleteMode) return deleted ? UserAction::kUndelete : UserAction::kNothingToUndelete;

  const char* field = reinterpret_cast<const char*>(record + kLastCallOffset);
  const std::string lastCall(field, strnlen(field, kLastCallWidth));
  const int64_t t = lastCallTime(lastCall.c_str(), settings.zone, settings.today);
  return t == 0 || t >= settings.cutoff ? UserAction::kKeep : UserAction::kDelete;
}

bool allZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// What applyAction may do to a record, byte by byte.
void checkWrite(const uint8_t* before, const uint8_t* after, UserAction action) {
  const bool changes = action == UserAction::kDelete || action == UserAction::kUndelete;
  FUZZ_REQUIRE(changesRecord(action) == changes, "changesRecord(%s) is %d", nameOf(action), changesRecord(action));

  FUZZ_REQUIRE(std::memcmp(before, after, kFlagsOffset) == 0, "%s changed a byte before the flags", nameOf(action));

  const uint8_t flagsBefore = before[kFlagsOffset];
  const uint8_t flagsAfter = after[kFlagsOffset];
  FUZZ_REQUIRE(((flagsBefore ^ flagsAfter) & ~kDeleted) == 0,
               "%s changed byte 458 from %02X to %02X beyond the deleted bit", nameOf(action), flagsBefore, flagsAfter);
  const bool deletedAfter = (flagsAfter & kDeleted) != 0;
  if (action == UserAction::kDelete) {
    FUZZ_REQUIRE(deletedAfter, "kDelete left the deleted bit clear");
  } else if (action == UserAction::kUndelete) {
    FUZZ_REQUIRE(!deletedAfter, "kUndelete left the deleted bit set");
  } else {
    FUZZ_REQUIRE(deletedAfter == ((flagsBefore & kDeleted) != 0), "%s changed the deleted bit", nameOf(action));
  }

  const uint8_t b459 = before[kUnusedFlagsOffset];
  const uint8_t a459 = after[kUnusedFlagsOffset];
  FUZZ_REQUIRE(((b459 ^ a459) & ~kUnusedBitsOf459) == 0, "%s changed flag bits 8-9 (byte 459 %02X to %02X)",
               nameOf(action), b459, a459);
  const size_t tailSize = kRecordSize - kTailOffset;
  if (changes) {
    FUZZ_REQUIRE((a459 & kUnusedBitsOf459) == 0, "%s left flag bits 10-15 set (byte 459 %02X)", nameOf(action), a459);
    FUZZ_REQUIRE(allZero(after + kTailOffset, tailSize),
                 "%s left a non-zero byte among flag bytes 460-467 and the reserved tail", nameOf(action));
  } else {
    FUZZ_REQUIRE(a459 == b459, "%s changed byte 459 from %02X to %02X", nameOf(action), b459, a459);
    FUZZ_REQUIRE(std::memcmp(before + kTailOffset, after + kTailOffset, tailSize) == 0,
                 "%s changed flag bytes 460-467 or the reserved tail", nameOf(action));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t input[kSettingsSize + kRecordSize] = {};
  std::memcpy(input, data, size < sizeof input ? size : sizeof input);
  const PassSettings settings = settingsOf(input);
  const uint8_t* original = input + kSettingsSize;

  // The record in a heap block of exactly its size, so that a read beyond it is an
  // AddressSanitizer finding.
  const auto user = std::make_unique<USERSDATA>();
  std::memcpy(user.get(), original, kRecordSize);

  const UserAction decided = decideUser(*user, settings);
  const UserAction expected = modelDecision(original, settings);
  FUZZ_REQUIRE(decided == expected, "DAYS %d LOWER %d UPPER %d cutoff %lld zone %d s west%s: decided %s, table says %s",
               settings.DAYS, settings.LOWER, settings.UPPER, static_cast<long long>(settings.cutoff),
               settings.zone.secondsWest, settings.zone.daylightSaving ? " with DST" : "", nameOf(decided),
               nameOf(expected));
  FUZZ_REQUIRE(std::memcmp(user.get(), original, kRecordSize) == 0, "decideUser changed the record");

  for (const UserAction action : allActions) {
    std::memcpy(user.get(), original, kRecordSize);
    applyAction(action, *user);
    checkWrite(original, reinterpret_cast<const uint8_t*>(user.get()), action);
  }
  return 0;
}
