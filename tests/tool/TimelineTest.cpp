// The timeline alone, fed tables of the events a capture reader hands on: what it puts out and
// what it marks, with no file built.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Mux.h"
#include "Support.h"
#include "timeline/timeline.h"

namespace tolvek::test {
namespace {

// One event of a table, holding its own bytes.
struct Event {
  enum class Kind { Pes, Loss, Picture };
  Kind kind = Kind::Pes;
  std::uint64_t pts = 0;  // Pes, Picture
  bool flagged = false;   // Pes: the container flagged a discontinuity
  Bytes bytes;            // Pes
  unsigned packets = 0;   // Loss
};
using Read = std::vector<Event>;  // what one read hands on

Event pes(std::uint64_t pts, Bytes bytes, bool flagged = false) {
  return {Event::Kind::Pes, pts, flagged, std::move(bytes), 0};
}
Event loss(unsigned packets) { return {Event::Kind::Loss, 0, false, {}, packets}; }
Event picture(std::uint64_t pts) { return {Event::Kind::Picture, pts, false, {}, 0}; }

// Hands on the table a read at a time, each event at the file offset after the last one's.
class ScriptedReader final : public CaptureReader {
 public:
  ScriptedReader(CaptureTraits traits, std::vector<Read> reads) : traits_(traits), reads_(std::move(reads)) {}
  CaptureTraits traits() const override { return traits_; }

  bool read(std::vector<CaptureEvent>& events) override {
    if (next_ == reads_.size()) return false;
    for (const Event& e : reads_[next_++]) {
      switch (e.kind) {
        case Event::Kind::Pes:
          events.push_back(PesStart{e.pts, e.flagged, e.bytes.size(), {e.bytes.data(), e.bytes.size(), offset_}});
          offset_ += e.bytes.size();
          break;
        case Event::Kind::Loss:
          events.push_back(Loss{e.packets, e.packets * std::size_t{184}, offset_, false});
          offset_ += e.packets * std::uint64_t{188};
          break;
        case Event::Kind::Picture:
          events.push_back(ClockRead{ClockRead::Clock::Picture, e.pts, offset_});
          offset_ += 188;
          break;
      }
    }
    return true;
  }

 private:
  CaptureTraits traits_;
  std::vector<Read> reads_;
  std::size_t next_ = 0;
  std::uint64_t offset_ = 0;
};

constexpr std::uint64_t kStart = 90000;
constexpr std::uint64_t kSecond = 90000;

// Frames k to k + 2 as the payload of one PES packet.
Bytes threeFrames(unsigned k) {
  return concat({makeFrame(kStereo, 200 + k), makeFrame(kStereo, 201 + k), makeFrame(kStereo, 202 + k)});
}
Bytes zeroFrames(std::size_t n) { return Bytes(n * kStereoBytes, 0); }

// PES k of a regular stream: frames 3k to 3k + 2, stamped where they belong, plus shift.
Event regularPes(std::size_t k, std::int64_t shift = 0, bool flagged = false) {
  return pes(kStart + 3 * k * kTicks48k + static_cast<std::uint64_t>(shift),
             threeFrames(3 * static_cast<unsigned>(k)), flagged);
}

struct TimelineCase {
  const char* name;
  CaptureTraits traits;
  std::vector<Read> reads;
  Bytes output;
  std::vector<StreamMark::Kind> marks;
};

void PrintTo(const TimelineCase& c, std::ostream* os) { *os << c.name; }

const CaptureTraits kCounters{std::nullopt, true, false};
const CaptureTraits kNoCounters{std::nullopt, false, false};
const CaptureTraits kWithPicture{kStart, true, true};

using Kind = StreamMark::Kind;

std::vector<TimelineCase> timelineCases() {
  const Bytes all = concat({threeFrames(0), threeFrames(3), threeFrames(6), threeFrames(9)});
  const std::int64_t eightSeconds = 8 * kSecond;
  // A dropout: every stream stops for 8 s; the picture's timestamps jump with the audio's.
  std::vector<Read> dropout = {{picture(kStart), regularPes(0)}, {regularPes(1)}, {loss(5)}};
  for (std::size_t k = 2; k < 6; ++k) {
    const std::uint64_t at = kStart + 3 * k * kTicks48k + eightSeconds;
    dropout.push_back({picture(at), pes(at, threeFrames(3 * static_cast<unsigned>(k)))});
  }
  const std::size_t dropoutFrames = static_cast<std::size_t>(eightSeconds / kTicks48k);
  return {
      {"EveryTimestampWhereTheBytesPutIt",
       kCounters,
       {{regularPes(0)}, {regularPes(1)}, {regularPes(2)}, {regularPes(3)}},
       all,
       {}},
      {"ALossTheCounterShowsIsFilledToTheNextTimestamp",
       kCounters,
       {{regularPes(0)}, {regularPes(1)}, {loss(13)}, {regularPes(3)}},
       concat({threeFrames(0), threeFrames(3), zeroFrames(3), threeFrames(9)}),
       {Kind::PacketsLost}},
      // Frames that follow each other exactly show no loss without counters: the next
      // timestamp bears out the first.
      {"WithoutCountersTheTimestampsAloneShowALoss",
       kNoCounters,
       {{regularPes(0)}, {regularPes(1)}, {regularPes(3)}, {regularPes(4)}},
       concat({threeFrames(0), threeFrames(3), zeroFrames(3), threeFrames(9), threeFrames(12)}),
       {Kind::PacketsLost}},
      {"ATimestampOffInAnUnbrokenRunIsIgnored",
       kCounters,
       {{regularPes(0)}, {regularPes(1)}, {regularPes(2, kSecond)}, {regularPes(3)}},
       all,
       {Kind::BadTimestamp}},
      {"AFlaggedDiscontinuityIsASplice",
       kCounters,
       {{regularPes(0)}, {regularPes(1)}, {regularPes(2, 100 * kSecond, true)}, {regularPes(3, 100 * kSecond)}},
       all,
       {Kind::Splice}},
      {"AJumpBackTheNextTimestampBearsOutIsASplice",
       kCounters,
       {{regularPes(0)},
        {regularPes(1)},
        {regularPes(2, -30 * std::int64_t{kSecond})},
        {regularPes(3, -30 * std::int64_t{kSecond})}},
       all,
       {Kind::BadTimestamp, Kind::Splice}},
      {"ALossWhereThePictureJumpsAlikeIsADropoutFilled",
       kWithPicture,
       dropout,
       concat({threeFrames(0), threeFrames(3), zeroFrames(dropoutFrames), threeFrames(6), threeFrames(9),
               threeFrames(12), threeFrames(15)}),
       {Kind::Dropout, Kind::PacketsLost}},
  };
}

class TimelineEvents : public ::testing::TestWithParam<TimelineCase> {};

TEST_P(TimelineEvents, PutsTheStreamOnItsTimestampsAndMarksWhatTheyShow) {
  const TimelineCase& c = GetParam();
  Timeline timeline(std::make_unique<ScriptedReader>(c.traits, c.reads));
  Bytes out;
  std::uint8_t chunk[4096];
  while (const std::size_t n = timeline.fill(chunk, sizeof chunk)) out.insert(out.end(), chunk, chunk + n);
  EXPECT_EQ(out.size(), c.output.size());
  EXPECT_TRUE(out == c.output);
  std::vector<Kind> marks;
  while (const auto m = timeline.takeMark(UINT64_MAX)) marks.push_back(m->kind);
  EXPECT_EQ(marks, c.marks);
}

INSTANTIATE_TEST_SUITE_P(Timeline, TimelineEvents, ::testing::ValuesIn(timelineCases()),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tolvek::test
