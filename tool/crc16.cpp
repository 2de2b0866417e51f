#include "crc16.h"

#include <array>

namespace tolvek {
namespace {

constexpr std::uint16_t kPoly = 0x8005;
constexpr int kSlices = 16;

using Tables = std::array<std::array<std::uint16_t, 256>, kSlices>;

// tables[k][b]: the remainder of byte b followed by k zero bytes, so that sixteen
// independent look-ups advance the CRC by sixteen bytes at once.
constexpr Tables makeTables() {
  Tables t{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned c = b << 8;
    for (int bit = 0; bit < 8; ++bit) c = (c & 0x8000) ? ((c << 1) ^ kPoly) : (c << 1);
    t[0][b] = static_cast<std::uint16_t>(c);
  }
  for (int k = 1; k < kSlices; ++k) {
    for (unsigned b = 0; b < 256; ++b) {
      const unsigned prev = t[k - 1][b];
      t[k][b] = static_cast<std::uint16_t>((prev << 8) ^ t[0][prev >> 8]);
    }
  }
  return t;
}

constexpr Tables kTables = makeTables();

}  // namespace

std::uint16_t crc16(std::uint16_t crc, const std::uint8_t* p, std::size_t len) {
  unsigned c = crc;
  while (len >= kSlices) {
    c = kTables[15][p[0] ^ (c >> 8)] ^ kTables[14][p[1] ^ (c & 0xFF)] ^ kTables[13][p[2]] ^
        kTables[12][p[3]] ^ kTables[11][p[4]] ^ kTables[10][p[5]] ^ kTables[9][p[6]] ^
        kTables[8][p[7]] ^ kTables[7][p[8]] ^ kTables[6][p[9]] ^ kTables[5][p[10]] ^
        kTables[4][p[11]] ^ kTables[3][p[12]] ^ kTables[2][p[13]] ^ kTables[1][p[14]] ^
        kTables[0][p[15]];
    p += kSlices;
    len -= kSlices;
  }
  while (len--) c = ((c << 8) & 0xFFFF) ^ kTables[0][(c >> 8) ^ *p++];
  return static_cast<std::uint16_t>(c);
}

std::uint16_t crc16MulMod(std::uint16_t a, std::uint16_t b) {
  std::uint32_t r = 0;
  for (int i = 15; i >= 0; --i) {
    r <<= 1;
    if (r & 0x10000) r ^= 0x18005;
    if ((b >> i) & 1) r ^= a;
  }
  return static_cast<std::uint16_t>(r);
}

std::uint16_t crc16InversePower(std::uint64_t n) {
  // x * 0xC002 = 0x18004 = 1 modulo 0x18005, so 0xC002 is x^-1.
  std::uint16_t result = 1;
  std::uint16_t base = 0xC002;
  while (n) {
    if (n & 1) result = crc16MulMod(result, base);
    base = crc16MulMod(base, base);
    n >>= 1;
  }
  return result;
}

}  // namespace tolvek
