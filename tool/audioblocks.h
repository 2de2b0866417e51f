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
  // The bit, from the frame's first, after each block walked.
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

struct PartialFrame {
  std::vector<std::uint8_t> bytes;
  unsigned keptBlocks = 0;
};

// A damaged AC-3 frame whose first intactBytes are as sent, rebuilt from the blocks that end
// within them; nullopt when not even block 0 does, or for a frame that is not AC-3.
std::optional<PartialFrame> keepIntactBlocks(const std::uint8_t* frame, std::size_t size, std::size_t intactBytes);

// The bytes of a frame that its first CRC shows intact: the first 5/8 when it checks, else none.
std::size_t bytesVouchedByCrc1(const std::uint8_t* frame, std::size_t size);

}  // namespace tolvek
