// Damage a stream can suffer between two good frames, at several sizes, each with the frames
// that must come out concealed: lost packets remove bytes, junk is put in, bytes are overwritten.
#pragma once

#include <cstddef>
#include <set>
#include <vector>

#include "Support.h"

namespace tolvek::test {

enum class GapKind { Remove, Insert, Overwrite };

struct GapCase {
  const char* name;
  GapKind kind;
  std::size_t frame;  // the damage starts at this frame's start plus offset
  long offset;
  std::size_t length;  // bytes removed, inserted or overwritten
  // Whether E-AC-3 can tell it too: with no CRC over a frame's tail alone, a stretch that
  // lost its header and is shorter than a frame looks like junk, and junk inside a frame like
  // lost bytes.
  bool eac3Too = true;
};

void PrintTo(const GapCase& c, std::ostream* os);

extern const std::vector<GapCase> kGapCases;

// The damaged stream, and which frames of the clean one (frame starts given) it damaged: every
// frame a removed or overwritten byte belonged to, and the frame junk was put into.
Bytes applyGap(const GapCase& c, const Bytes& clean, const std::vector<std::size_t>& starts);
std::set<std::size_t> damagedFrames(const GapCase& c, const Bytes& clean, const std::vector<std::size_t>& starts);

}  // namespace tolvek::test
