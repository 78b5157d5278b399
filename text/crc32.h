#pragma once

// CRC-32 as zlib's crc32(0, ...) gives it (reflected polynomial 0xEDB88320, initial value
// and final XOR 0xFFFFFFFF; "123456789" gives 0xCBF43926), computed here: the undo
// journal's checksum. A CRC may be carried on over pieces: crc32Update(crc32Update(0, a),
// b) is the CRC of a followed by b.

#include <cstddef>
#include <cstdint>

uint32_t crc32Update(uint32_t crc, const void* bytes, size_t size);

inline uint32_t crc32Of(const void* bytes, size_t size) { return crc32Update(0, bytes, size); }
