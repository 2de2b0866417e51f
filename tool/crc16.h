// CRC-16 of AC-3 frames: polynomial 0x8005, not reflected, initial value 0, no final XOR.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvek {

// Continues `crc` over `len` bytes; start with 0.
std::uint16_t crc16(std::uint16_t crc, const std::uint8_t* data, std::size_t len);

// The CRC continued from `crc` after each of `len` bytes: out[i] covers data[0..i].
void crc16Each(std::uint16_t crc, const std::uint8_t* data, std::size_t len, std::uint16_t* out);

// Product of two remainders modulo the CRC polynomial (carry-less).
std::uint16_t crc16MulMod(std::uint16_t a, std::uint16_t b);

// x^-n modulo the CRC polynomial: what a remainder is multiplied by to move it n bits back.
std::uint16_t crc16InversePower(std::uint64_t n);

}  // namespace tolvek
