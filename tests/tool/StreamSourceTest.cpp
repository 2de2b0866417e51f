// What a reader hands on beside the bytes: the marks of what its container told.
#include <gtest/gtest.h>

#include "streamsource.h"

namespace tolvek::test {
namespace {

class MarkedSource final : public StreamSource {
 public:
  using StreamSource::addMark;
  std::size_t fill(std::uint8_t*, std::size_t) override { return 0; }
};

StreamMark lossAt(std::uint64_t streamPos, std::uint64_t fileOffset) {
  StreamMark m;
  m.kind = StreamMark::Kind::PacketsLost;
  m.streamPos = streamPos;
  m.fileOffset = fileOffset;
  m.packets = 1;
  return m;
}

// Long junk with a loss in every packet holds more marks than are kept: the oldest merge into
// one, which counts them all and says where the first of them was.
TEST(StreamSource, LossesPastTheMarksKeptMergeIntoTheFirst) {
  MarkedSource source;
  constexpr unsigned kLosses = 5000;
  for (unsigned i = 0; i < kLosses; ++i) source.addMark(lossAt(100 + 184 * i, 1000 + 376 * i));
  const auto merged = source.takeMark(~std::uint64_t{0});
  ASSERT_TRUE(merged.has_value());
  const auto next = source.takeMark(~std::uint64_t{0});
  ASSERT_TRUE(next.has_value());
  // 4096 marks are kept: the first holds the losses that did not fit.
  constexpr unsigned kMerged = kLosses - 4095;
  EXPECT_EQ(merged->streamPos, 100u);
  EXPECT_EQ(merged->fileOffset, 1000u);
  EXPECT_EQ(merged->packets, kMerged);
  EXPECT_EQ(next->fileOffset, 1000 + 376u * kMerged);
  EXPECT_EQ(next->packets, 1u);
}

}  // namespace
}  // namespace tolvek::test
