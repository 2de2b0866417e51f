// The six audio blocks of an AC-3 frame: where each one ends, found by walking its syntax
// (exponents, bit allocation, mantissas), and a frame rebuilt from the blocks that arrived
// intact, with the rest made silent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tolvek {

constexpr unsigned kAc3Blocks = 6;

struct BlockWalk {
  // Blocks walked, each to its end within the bits allowed and with valid syntax.
  unsigned blocks = 0;
  // The bit, from the frame's first, where each block walked has its mantissas, and after it.
  std::array<std::size_t, kAc3Blocks> mantissas{};
  std::array<std::size_t, kAc3Blocks> ends{};
  // Whether coupling is in use after each block: the blocks after it inherit it.
  std::array<bool, kAc3Blocks> coupling{};
};

// Walks the audio blocks of the AC-3 frame (bsid up to 10) of size bytes at frame, reading no
// bit at or past limitBits. Stops at the first block that would, or whose syntax a decoder
// refuses (an exponent out of range, a bandwidth past the last bin, a reserved code).
BlockWalk walkAudioBlocks(const std::uint8_t* frame, std::size_t size, std::size_t limitBits);

// The frame with its first kept blocks bit for bit as they are, the other blocks silent (each
// reuses the exponents and carries no mantissa bits), zeros up to the frame's end and both
// CRCs computed anew. walk is the frame's, with at least kept blocks.
std::vector<std::uint8_t> keepBlocks(const std::uint8_t* frame, std::size_t size, const BlockWalk& walk,
                                     unsigned kept);

// The frame (its CRCs as they were) with each mantissa code of block whose bits meet
// [fromBit, toBit) replaced by one of the same length that dequantises to zero. The blocks up
// to block must walk.
std::vector<std::uint8_t> silenceMantissas(const std::uint8_t* frame, std::size_t size, unsigned block,
                                           std::size_t fromBit, std::size_t toBit);

struct PartialFrame {
  std::vector<std::uint8_t> bytes;
  unsigned keptBlocks = 0;  // bit for bit
  // The block after the first keptBlocks is kept with its damaged mantissas silenced.
  bool silencedMantissas = false;
};

// A damaged AC-3 frame whose first intactBytes are as sent, rebuilt from the blocks that end
// within them; nullopt when not even block 0 does, or for a frame that is not AC-3.
std::optional<PartialFrame> keepIntactBlocks(const std::uint8_t* frame, std::size_t size, std::size_t intactBytes);

// A damaged AC-3 frame whose bytes [lostBegin, lostEnd) were lost and stand as zeros, all the
// others as sent (lostEnd at the frame's size: none after lostBegin can be trusted). When the
// loss begins in a block's mantissas, that block is kept with each mantissa that meets the
// loss (or, with nothing after it trusted, each from there on) silenced; the blocks after it
// are kept too when the loss ends inside those mantissas, else silenced. Otherwise as
// keepIntactBlocks with the bytes before the loss.
std::optional<PartialFrame> keepAroundLoss(const std::uint8_t* frame, std::size_t size, std::size_t lostBegin,
                                           std::size_t lostEnd);

// The bytes of a frame that its first CRC shows intact: the first 5/8 when it checks, else none.
std::size_t bytesVouchedByCrc1(const std::uint8_t* frame, std::size_t size);
// Whether the second CRC, over the frame from its 5/8 point, checks.
bool crc2Checks(const std::uint8_t* frame, std::size_t size);

}  // namespace tolvek
