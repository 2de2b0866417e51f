// The repaired frames of a stream read back from its scratch file while the repair still writes
// it: each unit whole and in order, however the reads of the file fall across units, and a
// unit longer than one read whole as well.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "Support.h"
#include "recording/repairedframes.h"
#include "recording/scratch.h"

namespace tolvek::test {
namespace {

struct UnitsCase {
  const char* name;
  std::vector<Bytes> units;  // each as the repair writes it: one frame, or a frame and its dependent ones
};

void PrintTo(const UnitsCase& c, std::ostream* os) { *os << c.name; }

std::vector<Bytes> stereoUnits() { return stereoFrames(400, 1); }

// An independent frame (of a size that changes, so that units end at many offsets) and dependent
// ones; E-AC-3 frames are 4096 bytes at most.
std::vector<Bytes> eac3Units(std::size_t count, std::size_t dependents, std::size_t size) {
  std::vector<Bytes> units;
  for (std::size_t i = 0; i < count; ++i) {
    const auto seed = static_cast<unsigned>(i * 100);
    std::vector<Bytes> frames = {makeEac3Frame(0, 2, 0, size - 2 * (i % 7), seed)};
    for (std::size_t d = 0; d < dependents; ++d)
      frames.push_back(makeEac3Frame(0, 2, 0, size, seed + 1 + static_cast<unsigned>(d), 1));
    units.push_back(concat(frames));
  }
  return units;
}

class RepairedFramesRead : public ::testing::TestWithParam<UnitsCase> {};

TEST_P(RepairedFramesRead, GiveEachUnitWholeAndInOrder) {
  const UnitsCase& c = GetParam();
  TempDir dir;
  ScratchFile file(dir.path());
  // Flushed a few units at a time, so that what can be read grows in uneven steps.
  std::thread repair([&] {
    for (std::size_t i = 0; i < c.units.size(); ++i) {
      file.write(c.units[i].data(), c.units[i].size());
      if (i % 3 == 2) file.flush();
    }
    file.seal();
  });
  RepairedFrames frames(file, 0);
  std::vector<Bytes> read;
  std::string failure;
  try {
    while (frames.nextPts()) {
      read.push_back(frames.unit());
      frames.pop();
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  repair.join();
  ASSERT_EQ(failure, "");
  ASSERT_EQ(read.size(), c.units.size());
  for (std::size_t i = 0; i < read.size(); ++i) ASSERT_TRUE(read[i] == c.units[i]) << "unit " << i;
}

INSTANTIATE_TEST_SUITE_P(Streams, RepairedFramesRead,
                         ::testing::Values(UnitsCase{"Ac3Frames", stereoUnits()},
                                           UnitsCase{"Eac3WithADependentFrame", eac3Units(150, 1, 1000)},
                                           UnitsCase{"Eac3UnitsLongerThanARead", eac3Units(6, 17, 4096)}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tolvek::test
