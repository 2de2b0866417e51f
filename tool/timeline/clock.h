// The clocks of the timeline: PES timestamps (33 bits at 90 kHz) against the ticks of
// kTicksPerSecond that frames are counted in.
#pragma once

#include <cstdint>

namespace tolvek {

// Modular distance from a to b in 33-bit PTS arithmetic, in (-2^32, 2^32].
std::int64_t ptsDelta(std::uint64_t from, std::uint64_t to);

// 90 kHz to ticks of kTicksPerSecond, rounded towards zero.
std::int64_t ptsToTicks(std::int64_t pts);

// a / b to the nearest whole number, halves away from zero.
std::int64_t roundedDivision(std::int64_t a, std::int64_t b);

}  // namespace tolvek
