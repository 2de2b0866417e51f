// The timeline alone, fed tables of the events a capture reader hands on: what it puts out and
// what it marks, with no file built; and one pass over a capture feeding a timeline per stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Mux.h"
#include "Support.h"
#include "containers/readers.h"
#include "probe.h"
#include "silentframe.h"
#include "timeline/timeline.h"

namespace tolvek::test {
namespace {

// One event of a table, holding its own bytes.
struct Event {
  enum class Kind { Pes, Loss, Picture, Payload };
  Kind kind = Kind::Pes;
  std::uint64_t pts = 0;     // Pes, Picture
  bool flagged = false;      // Pes: the container flagged a discontinuity
  Bytes bytes;               // Pes, Payload
  unsigned packets = 0;      // Loss
  std::size_t declared = 0;  // Pes: the payload bytes its header declares (0: as many as it has)
};
using Read = std::vector<Event>;  // what one read hands on

Event pes(std::uint64_t pts, Bytes bytes, bool flagged = false) {
  return {Event::Kind::Pes, pts, flagged, std::move(bytes), 0};
}
Event loss(unsigned packets) { return {Event::Kind::Loss, 0, false, {}, packets}; }
Event picture(std::uint64_t pts) { return {Event::Kind::Picture, pts, false, {}, 0}; }
// Bytes of the stream that continue the PES packet under way, as a packet without its start
// indicator hands them on.
Event payload(Bytes bytes) { return {Event::Kind::Payload, 0, false, std::move(bytes), 0}; }

// The reads as a transport stream reader hands them on: each PES packet's payload a packet's
// worth a read, the first after its header.
std::vector<Read> inPackets(const std::vector<Read>& reads) {
  constexpr std::size_t kFirst = 170, kPacket = 184;
  std::vector<Read> out;
  for (const Read& r : reads) {
    out.emplace_back();
    for (const Event& e : r) {
      if (e.kind != Event::Kind::Pes) {
        out.back().push_back(e);
        continue;
      }
      Event first = e;
      first.declared = e.bytes.size();
      first.bytes.resize(std::min(kFirst, e.bytes.size()));
      out.back().push_back(first);
      for (std::size_t at = kFirst; at < e.bytes.size(); at += kPacket) {
        const auto from = e.bytes.begin() + static_cast<std::ptrdiff_t>(at);
        out.push_back(
            {payload(Bytes(from, from + static_cast<std::ptrdiff_t>(std::min(kPacket, e.bytes.size() - at))))});
      }
    }
  }
  return out;
}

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
          events.push_back(PesStart{e.pts,
                                    e.flagged,
                                    e.declared ? e.declared : e.bytes.size(),
                                    {e.bytes.data(), e.bytes.size(), offset_}});
          offset_ += e.bytes.size();
          break;
        case Event::Kind::Payload:
          events.push_back(Payload{e.bytes.data(), e.bytes.size(), offset_});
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

Bytes frames(unsigned from, unsigned to) {
  std::vector<Bytes> f;
  for (unsigned k = from; k < to; ++k) f.push_back(makeFrame(kStereo, 200 + k));
  return concat(f);
}
std::uint64_t ptsOf(unsigned frame) { return kStart + frame * kTicks48k; }
// Frame k with its own syncword and header copied in at byte at, its CRCs made right again:
// bytes that look like a frame start inside a good frame.
Bytes withFalseSyncword(unsigned k, std::size_t at) {
  Bytes f = frames(k, k + 1);
  std::copy(f.begin(), f.begin() + 8, f.begin() + static_cast<std::ptrdiff_t>(at));
  sealAc3Frame(f.data(), f.size());
  return f;
}
Bytes head(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }
Bytes tail(const Bytes& b, std::size_t n) { return Bytes(b.end() - static_cast<std::ptrdiff_t>(n), b.end()); }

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
  // A PES packet that starts 368 bytes before the end of a frame, a syncword with a header
  // like the stream's 20 bytes in: its timestamp is the next frame's, 348 bytes on.
  const Bytes f7 = withFalseSyncword(7, 768 - 368 + 20);
  const Bytes f10 = withFalseSyncword(10, 768 - 368 + 20);
  constexpr std::uint64_t kBit30 = std::uint64_t{1} << 30;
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
      // The timestamp that places a loss, in a PES packet that starts with the tail of a frame.
      {"AFalseSyncwordAtAPesStartAfterALossTakesNoTimestamp",
       kCounters,
       inPackets({{pes(ptsOf(0), frames(0, 3))},
                  {loss(5)},
                  {pes(ptsOf(5), concat({frames(5, 7), head(f7, 400)}))},
                  {pes(ptsOf(8), concat({tail(f7, 368), frames(8, 10)}))},
                  {pes(ptsOf(10), frames(10, 12))}}),
       concat({frames(0, 3), zeroFrames(2), frames(5, 7), f7, frames(8, 12)}),
       {Kind::PacketsLost}},
      // The loss placed and its data released, the next timestamp has no frames to follow.
      {"AFalseSyncwordAtAPesStartAfterAReleaseTakesNoTimestamp",
       kCounters,
       inPackets({{pes(ptsOf(0), frames(0, 3))},
                  {loss(5)},
                  {pes(ptsOf(5), frames(5, 8))},
                  {pes(ptsOf(8), concat({frames(8, 10), head(f10, 400)}))},
                  {pes(ptsOf(11), concat({tail(f10, 368), frames(11, 13)}))},
                  {pes(ptsOf(13), frames(13, 16))},
                  {pes(ptsOf(16), frames(16, 19))}}),
       concat({frames(0, 3), zeroFrames(2), frames(5, 10), f10, frames(11, 19)}),
       {Kind::PacketsLost}},
      // A flipped start indicator hands on the header of the PES packet after a lost one as
      // payload: it still starts a packet, with its timestamp.
      {"APesHeaderHandedOnAsPayloadAfterALossStartsAPacket",
       kCounters,
       {{regularPes(0)}, {regularPes(1)}, {loss(13)}, {payload(pesPacket(threeFrames(9), ptsOf(9)))}},
       concat({threeFrames(0), threeFrames(3), zeroFrames(3), threeFrames(9)}),
       {Kind::PacketsLost}},
      // One bit of the timestamp after a loss flipped: the next is back on the frames' grid.
      {"ATimestampAfterALossOneBitOffIsIgnored",
       kCounters,
       {{regularPes(0)}, {regularPes(1)}, {loss(13)}, {pes(ptsOf(9) ^ kBit30, threeFrames(9))}, {regularPes(4)}},
       concat({threeFrames(0), threeFrames(3), zeroFrames(3), threeFrames(9), threeFrames(12)}),
       {Kind::BadTimestamp, Kind::PacketsLost}},
      // The same jump borne out by the next timestamp is a splice, whatever bit it is.
      {"AJumpAfterALossTheNextTimestampBearsOutIsASplice",
       kCounters,
       {{regularPes(0)}, {regularPes(1)}, {loss(13)}, {regularPes(3, kBit30)}, {regularPes(4, kBit30)}},
       concat({threeFrames(0), threeFrames(3), threeFrames(9), threeFrames(12)}),
       {Kind::Splice}},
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

// A crafted capture: after its first PES packet, every packet of the stream lost but one byte,
// reads times over; counts the reads it served.
class OneByteAfterEachLoss final : public CaptureReader {
 public:
  explicit OneByteAfterEachLoss(std::size_t reads) : reads_(reads), first_(threeFrames(0)) {}
  CaptureTraits traits() const override { return kCounters; }
  std::size_t served() const { return served_; }

  bool read(std::vector<CaptureEvent>& events) override {
    if (served_ == reads_) return false;
    const std::uint64_t offset = 188 * std::uint64_t{served_};
    if (served_++ == 0) {
      events.push_back(PesStart{kStart, false, std::nullopt, {first_.data(), first_.size(), offset}});
    } else {
      events.push_back(Loss{1, 184, offset, false});
      events.push_back(Payload{&byte_, 1, offset + 188});
    }
    return true;
  }

 private:
  std::size_t reads_;
  std::size_t served_ = 0;
  Bytes first_;
  std::uint8_t byte_ = 0x55;
};

// What is held after a loss is bounded in memory, not in bytes of the stream: a piece of one
// byte with its loss costs far more than the byte, and a million of them must not wait for
// the next timestamp.
TEST(TimelineMemory, DataHeldAfterLossesGoesOutBeforeItsPiecesPileUp) {
  constexpr std::size_t kReads = 400000;
  auto reader = std::make_unique<OneByteAfterEachLoss>(kReads);
  const OneByteAfterEachLoss& source = *reader;
  Timeline timeline(std::move(reader));
  // A byte at a time, up to the first after the first PES packet's: that one waits for the
  // held data to go out.
  std::uint8_t byte = 0;
  for (std::size_t out = 0; out <= threeFrames(0).size(); ++out) ASSERT_EQ(timeline.fill(&byte, 1), 1u);
  // A held piece with its loss takes some 70 bytes: 1 MiB of them is some 15 000.
  EXPECT_LT(source.served(), 40000u);
}

// All a timeline puts out, and the kinds of the marks it made, read in chunks of chunk bytes.
struct TimelineOutput {
  Bytes bytes;
  std::vector<Kind> marks;
};

// Reads every timeline in turn, a chunk at a time, until all have ended.
std::vector<TimelineOutput> readInTurn(std::vector<std::unique_ptr<Timeline>>& timelines, std::size_t chunk) {
  std::vector<TimelineOutput> out(timelines.size());
  std::vector<std::uint8_t> buffer(chunk);
  for (bool any = true; any;) {
    any = false;
    for (std::size_t i = 0; i < timelines.size(); ++i) {
      const std::size_t n = timelines[i]->fill(buffer.data(), chunk);
      out[i].bytes.insert(out[i].bytes.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
      while (const auto m = timelines[i]->takeMark(UINT64_MAX)) out[i].marks.push_back(m->kind);
      any = any || n > 0;
    }
  }
  return out;
}

// Two AC-3 streams of one programme, 3 frames a PES, their packets interleaved; stream 0 loses
// one packet, stream 1 has a timestamp off by a second.
Bytes twoStreams() {
  std::vector<Bytes> a, b;
  for (unsigned i = 0; i < 24; ++i) {
    a.push_back(makeFrame(kStereo, 300 + i));
    b.push_back(makeFrame(kStereo, 400 + i));
  }
  std::vector<Bytes> packets = tsTables({{0x81, 0x100}, {0x81, 0x101}});
  unsigned ccA = 0, ccB = 0;
  for (unsigned k = 0; k < 8; ++k) {
    const std::uint64_t pts = kStart + 3 * k * kTicks48k;
    auto pa = tsPackets(pesPacket(concat({a[3 * k], a[3 * k + 1], a[3 * k + 2]}), pts), 0x100, {ccA});
    auto pb = tsPackets(pesPacket(concat({b[3 * k], b[3 * k + 1], b[3 * k + 2]}), pts + (k == 4 ? kSecond : 0)),
                        0x101, {ccB});
    ccA += static_cast<unsigned>(pa.size());
    ccB += static_cast<unsigned>(pb.size());
    if (k == 3) pa.erase(pa.begin() + 5);
    for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
      if (i < pa.size()) packets.push_back(pa[i]);
      if (i < pb.size()) packets.push_back(pb[i]);
    }
  }
  return tsFile(packets);
}

TEST(CapturePass, FeedsATimelinePerStreamAsEachAloneIsFed) {
  const Bytes file = twoStreams();
  MemoryInput in(file.data(), file.size());
  Container c = probeContainer(in, {});
  ASSERT_EQ(c.streams.size(), 2u);
  std::vector<std::unique_ptr<Timeline>> alone;
  for (std::size_t i = 0; i < 2; ++i) {
    c.chosen = i;
    alone.push_back(std::make_unique<Timeline>(openTransport(in, c)));
  }
  const auto pass = CapturePass::start(openTransportStreams(in, c, {0, 1}));
  std::vector<std::unique_ptr<Timeline>> together;
  for (std::size_t i = 0; i < 2; ++i) together.push_back(std::make_unique<Timeline>(pass->stream(i)));
  const auto each = readInTurn(alone, 1u << 20);
  // Small chunks: the streams take turns reading on, each leaving the other's events waiting.
  const auto both = readInTurn(together, 500);
  EXPECT_EQ(each[0].marks, std::vector<Kind>{Kind::PacketsLost});
  EXPECT_EQ(each[1].marks, std::vector<Kind>{Kind::BadTimestamp});
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(both[i].bytes.size(), 24 * kStereoBytes) << "stream " << i;
    EXPECT_TRUE(both[i].bytes == each[i].bytes) << "stream " << i;
    EXPECT_EQ(both[i].marks, each[i].marks) << "stream " << i;
  }
}

}  // namespace
}  // namespace tolvek::test
