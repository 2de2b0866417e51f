// The scanner as the one sequencer: the container's marks reach the frame sink in order with
// the frames, each before the frame at or after its position, the rest before the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Support.h"
#include "scanner.h"

namespace tolvek::test {
namespace {

// Bytes in memory, with marks at given stream positions, handed on in small reads.
class MarkedBytes final : public StreamSource {
 public:
  MarkedBytes(Bytes bytes, const std::vector<std::uint64_t>& marks) : bytes_(std::move(bytes)) {
    addFileRun(0, 0);
    for (const std::uint64_t pos : marks) addMark({StreamMark::Kind::PacketsLost, pos, pos, 1});
  }
  std::size_t fill(std::uint8_t* dst, std::size_t cap) override {
    const std::size_t n = std::min({cap, bytes_.size() - at_, std::size_t{1000}});
    std::memcpy(dst, bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  Bytes bytes_;
  std::size_t at_ = 0;
};

// What the sink was told, in order: "mark@pos", "frame@pos", "end@pos".
class Sequence final : public FrameSink {
 public:
  std::vector<std::string> calls;
  void onMark(const StreamMark& m) override { calls.push_back("mark@" + std::to_string(m.streamPos)); }
  void onFrame(const ScannedFrame& f) override { calls.push_back("frame@" + std::to_string(f.pos)); }
  void onHeader(std::uint64_t, const FrameHeader&) override {}
  void onEnd(std::uint64_t end) override { calls.push_back("end@" + std::to_string(end)); }
};

TEST(Scanner, HandsEachMarkOnBeforeTheFrameAtOrAfterIt) {
  const std::uint64_t f = kStereoBytes;
  // Three frames with 10 bytes of junk after the second; marks at the start, inside the
  // junk, at the third frame, and past the last frame.
  const Bytes bytes =
      concat({makeFrame(kStereo, 1), makeFrame(kStereo, 2), Bytes(10, 0x11), makeFrame(kStereo, 3), Bytes(5, 0)});
  const std::uint64_t third = 2 * f + 10;
  MarkedBytes source(bytes, {0, 2 * f + 4, third, third + f + 2});
  Sequence sink;
  scanStream(source, sink);
  const std::vector<std::string> expected = {
      "mark@0",
      "frame@0",
      "frame@" + std::to_string(f),
      "mark@" + std::to_string(2 * f + 4),
      "mark@" + std::to_string(third),
      "frame@" + std::to_string(third),
      "mark@" + std::to_string(third + f + 2),
      "end@" + std::to_string(bytes.size()),
  };
  EXPECT_EQ(sink.calls, expected);
}

}  // namespace
}  // namespace tolvek::test
