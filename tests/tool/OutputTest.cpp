// The output writer hands what it is given to its thread in buffers, several at a time while
// the disk falls behind, each written around the page cache in whole blocks: whatever the
// sizes of the pieces, the file holds the bytes given, in order, and no padding.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "Support.h"
#include "atomicfile.h"

namespace tolvek::test {
namespace {

struct OutputCase {
  const char* name;
  std::size_t bytes;
  std::size_t piece;  // what each write() is given
  bool replaces;      // an existing file is replaced rather than a new one made
  OutputPace pace;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class Output : public ::testing::TestWithParam<OutputCase> {};

TEST_P(Output, HoldsTheBytesGivenInOrder) {
  const OutputCase c = GetParam();
  TempDir dir;
  const std::string path = dir / "out.ts";
  if (c.replaces) writeFile(path, Bytes(5u << 20, 0xEE));
  Bytes data(c.bytes);
  std::mt19937 random(7);
  for (std::uint8_t& b : data) b = static_cast<std::uint8_t>(random());
  {
    OutputFile out(path, c.pace);
    for (std::size_t at = 0; at < data.size(); at += c.piece)
      out.write(data.data() + at, std::min(c.piece, data.size() - at));
    EXPECT_TRUE(out.commit().empty());
  }
  const Bytes written = readFile(path);
  ASSERT_EQ(written.size(), data.size());
  EXPECT_TRUE(written == data);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Output,
    ::testing::Values(
        OutputCase{"Nothing", 0, 1, true, OutputPace::DiskSpeed},
        OutputCase{"LessThanABlock", 1000, 1000, false, OutputPace::DiskSpeed},
        OutputCase{"OneBufferExactly", 2u << 20, 4096, false, OutputPace::DiskSpeed},
        OutputCase{"PacketsIntoAFewBuffers", (6u << 20) + 1234, 188, false, OutputPace::DiskSpeed},
        OutputCase{"MoreBuffersThanHeldAtOnce", (24u << 20) + 17, 65521, true, OutputPace::DiskSpeed},
        OutputCase{"OneWriteOfManyBuffers", (12u << 20) + 4097, 12u << 21, false, OutputPace::DiskSpeed},
        OutputCase{"SmallBuffersReused", (9u << 20) + 5, 188, false, OutputPace::Computed}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tolvek::test
