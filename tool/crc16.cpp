#include "crc16.h"

#include <array>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TOLVEK_HAVE_CLMUL 1
#endif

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

// x^n modulo the polynomial, for the folding constants.
constexpr std::uint64_t xPowMod(unsigned n) {
  unsigned r = 1;
  for (unsigned i = 0; i < n; ++i) r = (r & 0x8000) ? ((r << 1) ^ kPoly) & 0xFFFF : r << 1;
  return r;
}
constexpr std::uint64_t kX128 = xPowMod(128);
constexpr std::uint64_t kX192 = xPowMod(192);
constexpr std::uint64_t kX512 = xPowMod(512);
constexpr std::uint64_t kX576 = xPowMod(576);

std::uint16_t crc16Table(std::uint16_t crc, const std::uint8_t* p, std::size_t len) {
  unsigned c = crc;
  while (len >= kSlices) {
    c = kTables[15][p[0] ^ (c >> 8)] ^ kTables[14][p[1] ^ (c & 0xFF)] ^ kTables[13][p[2]] ^ kTables[12][p[3]] ^
        kTables[11][p[4]] ^ kTables[10][p[5]] ^ kTables[9][p[6]] ^ kTables[8][p[7]] ^ kTables[7][p[8]] ^
        kTables[6][p[9]] ^ kTables[5][p[10]] ^ kTables[4][p[11]] ^ kTables[3][p[12]] ^ kTables[2][p[13]] ^
        kTables[1][p[14]] ^ kTables[0][p[15]];
    p += kSlices;
    len -= kSlices;
  }
  while (len--) c = ((c << 8) & 0xFFFF) ^ kTables[0][(c >> 8) ^ *p++];
  return static_cast<std::uint16_t>(c);
}

#ifdef TOLVEK_HAVE_CLMUL
// Folding with carry-less multiplication: a 128-bit accumulator A stands for the message so far
// modulo the polynomial; taking in the next 128 bits B is A * x^128 + B, and with A split into
// 64-bit halves that is hi * (x^192 mod P) + lo * (x^128 mod P) + B, which stays within 128
// bits because the constants have 16. Four accumulators run side by side over 64 bytes a step.
// The last accumulator goes through the table as 16 ordinary bytes: same remainder, same CRC.
#define TOLVEK_CLMUL_TARGET __attribute__((target("pclmul,ssse3")))

TOLVEK_CLMUL_TARGET inline __m128i loadBigEndian(const std::uint8_t* q) {
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), reverse);
}

// a * x^n + b, with k holding x^(n+64) and x^n modulo the polynomial.
TOLVEK_CLMUL_TARGET inline __m128i fold(__m128i a, __m128i k, __m128i b) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11)), b);
}

TOLVEK_CLMUL_TARGET std::uint16_t crc16Clmul(std::uint16_t crc, const std::uint8_t* p, std::size_t len) {
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i fold128 = _mm_set_epi64x(static_cast<long long>(kX192), static_cast<long long>(kX128));
  const __m128i fold512 = _mm_set_epi64x(static_cast<long long>(kX576), static_cast<long long>(kX512));
  // The running CRC joins the first two message bytes, as in the table method.
  __m128i a0 =
      _mm_xor_si128(loadBigEndian(p), _mm_set_epi64x(static_cast<long long>(std::uint64_t{crc} << 48), 0));
  __m128i a1 = loadBigEndian(p + 16);
  __m128i a2 = loadBigEndian(p + 32);
  __m128i a3 = loadBigEndian(p + 48);
  p += 64;
  len -= 64;
  while (len >= 64) {
    a0 = fold(a0, fold512, loadBigEndian(p));
    a1 = fold(a1, fold512, loadBigEndian(p + 16));
    a2 = fold(a2, fold512, loadBigEndian(p + 32));
    a3 = fold(a3, fold512, loadBigEndian(p + 48));
    p += 64;
    len -= 64;
  }
  __m128i a = fold(fold(fold(a0, fold128, a1), fold128, a2), fold128, a3);
  while (len >= 16) {
    a = fold(a, fold128, loadBigEndian(p));
    p += 16;
    len -= 16;
  }
  alignas(16) std::uint8_t bytes[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(bytes), _mm_shuffle_epi8(a, reverse));
  return crc16Table(crc16Table(0, bytes, 16), p, len);
}

const bool kHaveClmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");

// One carry-less multiplication, then the upper 16 bits of the product reduced through the
// tables: hi * x^16 is the remainder of hi's two bytes.
TOLVEK_CLMUL_TARGET std::uint16_t mulModClmul(std::uint16_t a, std::uint16_t b) {
  const auto product = static_cast<std::uint32_t>(
      _mm_cvtsi128_si32(_mm_clmulepi64_si128(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b), 0x00)));
  const unsigned hi = product >> 16;
  return static_cast<std::uint16_t>((product & 0xFFFF) ^ kTables[1][hi >> 8] ^ kTables[0][hi & 0xFF]);
}
#endif

}  // namespace

std::uint16_t crc16(std::uint16_t crc, const std::uint8_t* p, std::size_t len) {
#ifdef TOLVEK_HAVE_CLMUL
  if (len >= 128 && kHaveClmul) return crc16Clmul(crc, p, len);
#endif
  return crc16Table(crc, p, len);
}

void crc16Each(std::uint16_t crc, const std::uint8_t* p, std::size_t len, std::uint16_t* out) {
  unsigned c = crc;
  std::size_t i = 0;
  // Each of four remainders straight from the one before them, as the sliced tables allow:
  // one step of dependency per four bytes instead of four.
  for (; i + 4 <= len; i += 4) {
    const unsigned x0 = p[i] ^ (c >> 8);
    const unsigned x1 = p[i + 1] ^ (c & 0xFF);
    out[i] = static_cast<std::uint16_t>(((c << 8) & 0xFFFF) ^ kTables[0][x0]);
    out[i + 1] = static_cast<std::uint16_t>(kTables[1][x0] ^ kTables[0][x1]);
    out[i + 2] = static_cast<std::uint16_t>(kTables[2][x0] ^ kTables[1][x1] ^ kTables[0][p[i + 2]]);
    c = kTables[3][x0] ^ kTables[2][x1] ^ kTables[1][p[i + 2]] ^ kTables[0][p[i + 3]];
    out[i + 3] = static_cast<std::uint16_t>(c);
  }
  for (; i < len; ++i) {
    c = ((c << 8) & 0xFFFF) ^ kTables[0][(c >> 8) ^ p[i]];
    out[i] = static_cast<std::uint16_t>(c);
  }
}

std::uint16_t crc16MulMod(std::uint16_t a, std::uint16_t b) {
#ifdef TOLVEK_HAVE_CLMUL
  if (kHaveClmul) return mulModClmul(a, b);
#endif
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
