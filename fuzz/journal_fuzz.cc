// The undo journal's header and an entry, as quintarr-undo reads them from a file that
// anyone may have written.
//
// Input: 1 byte of flags, then the journal's first 128 + 1,032 bytes (a shorter input is
// padded with zero bytes, a longer one cut):
//   0  bit 0: make the header's CRC (bytes 60-63) that of bytes 0-59 before it is read,
//      so that the fuzzer reaches the checks behind the CRC
//   1  the 128-byte header, then one 1,032-byte entry
//
// Properties: a header read as good has the journal's text, version 1 and records of
// 1,024 bytes, and is written back by encodeJournalHeader byte for byte (its 72 first
// bytes; the rest are zero); a header whose first 16 bytes are not the text is never
// read as anything but "not a journal"; the entry's own check agrees with the CRC of its
// number and bytes; an entry made of the fuzzed number and bytes is intact, and stops
// being so when any one bit of it is turned over.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "datafile/undo_journal.h"
#include "fuzz/fuzz_check.h"
#include "text/crc32.h"

namespace {

constexpr size_t kInputSize = 1 + kJournalHeaderSize + kJournalEntrySize;
constexpr unsigned char kMagic[16] = {'Q', 'U', 'I', 'N', 'T', 'A',  'R',  'R',
                                      ' ', 'U', 'N', 'D', 'O', '\r', '\n', 0x1A};

uint32_t le32(const unsigned char* at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  unsigned char input[kInputSize] = {};
  std::memcpy(input, data, size < kInputSize ? size : kInputSize);
  unsigned char* header = input + 1;
  if (input[0] & 1) {
    const uint32_t crc = crc32Of(header, 60);
    for (int i = 0; i < 4; ++i) header[60 + i] = static_cast<unsigned char>(crc >> (8 * i));
  }

  const HeaderReading reading = readJournalHeader(header);
  const bool magic = std::memcmp(header, kMagic, sizeof kMagic) == 0;
  FUZZ_REQUIRE(magic || reading.verdict == HeaderVerdict::kNotAJournal, "verdict %d without the text",
               static_cast<int>(reading.verdict));
  if (reading.verdict == HeaderVerdict::kGood) {
    FUZZ_REQUIRE(le32(header + 16) == 1 && le32(header + 20) == 1024, "a good header of version %u, records of %u",
                 le32(header + 16), le32(header + 20));
    const JournalHeaderBytes again = encodeJournalHeader(reading.header);
    FUZZ_REQUIRE(std::memcmp(again.data(), header, 72) == 0, "the good header is not written back as it was read");
    for (size_t at = 72; at < kJournalHeaderSize; ++at)
      FUZZ_REQUIRE(header[at] == 0, "a good header with byte %zu not zero", at);
  }

  JournalEntry entry;
  std::memcpy(&entry, header + kJournalHeaderSize, sizeof entry);
  FUZZ_REQUIRE(journalEntryIntact(entry) == (journalEntryCrc(entry.record, entry.before) == entry.crc),
               "the entry's check disagrees with its CRC");
  JournalEntry made = makeJournalEntry(static_cast<int32_t>(entry.record), entry.before);
  FUZZ_REQUIRE(journalEntryIntact(made), "an entry just made is not intact");
  // One bit turned over, anywhere in the entry, the CRC field included.
  const size_t bit = (size_t{entry.crc} ^ entry.record) % (kJournalEntrySize * 8);
  auto* bytes = reinterpret_cast<unsigned char*>(&made);
  bytes[bit / 8] = static_cast<unsigned char>(bytes[bit / 8] ^ (1u << (bit % 8)));
  FUZZ_REQUIRE(!journalEntryIntact(made), "an entry with bit %zu turned over is still intact", bit);
  return 0;
}
