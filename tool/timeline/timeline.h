// The timeline: the AC-3 stream of PES packets put back on it. Where data was lost, the PES
// timestamps say how much: zeros stand in for the missing bytes, so that every frame after a
// loss sits where it belongs and the repair conceals as many frames as are missing, even when
// none of their bytes is left. Data behind the timeline (repeated) is left out; a timestamp
// that disagrees with an unbroken run is ignored; a jump of more than a few seconds that the
// picture and the PCR do not make alike (otherclocks.h), or one the container flags, starts a
// new timeline.
//
// The timeline owns the capture's reader (containers/capture.h), which only parses packets and
// hands on what it finds as events: the start of a PES packet with its timestamp, payload,
// losses and the other clocks. Its state falls into parts: the clock (where the timestamps put
// the frames), the held stretch (data since a loss, heldstretch.h), the judge's state (what the
// timestamps so far have shown) and the release (what goes out, and when).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "clock.h"
#include "containers/capture.h"
#include "framegrid.h"
#include "heldloss.h"
#include "heldstretch.h"
#include "otherclocks.h"
#include "pesunits.h"
#include "streamsource.h"

namespace tolvek {

class Timeline final : public StreamSource, public StreamTiming {
 public:
  explicit Timeline(std::unique_ptr<CaptureReader> reader);

  std::size_t fill(std::uint8_t* dst, std::size_t cap) override;
  const StreamTiming* timing() const override { return this; }
  std::optional<std::int64_t> againstVideo(std::uint64_t streamPos) const override;
  std::optional<TimestampSummary> timestamps() const override;
  std::optional<std::int64_t> pictureEndAfter(std::uint64_t streamPos) const override;

 private:
  // Reads the reader's next events and takes them in; false at the end.
  bool readEvents();
  void take(const CaptureEvent& event);
  void unitStart(const PesStart& start);
  void lost(const Loss& loss);
  // Payload of the stream; stamp: the timestamp of the PES packet it starts, for the first
  // frame that starts in it.
  void payload(const Payload& data, const PesStart* stamp = nullptr);
  // A PES header that a flipped start indicator passed on as payload, past the end the PES
  // packet before it declared: the start of the next one.
  std::optional<PesStart> pesStartIn(const Payload& data) const;
  // How much of a PES packet has come: it goes on, it came whole, or a loss or the end of the
  // input cut it short.
  enum class PacketEnd { Open, Whole, Cut };
  // Where in the n bytes at p, the payload of a PES packet from its start on, the first frame
  // starts, the frame size learnt from it; kNoFrameStart when none does, kNotYet when the
  // bytes still to come decide.
  std::size_t firstFrameAt(const std::uint8_t* p, std::size_t n, PacketEnd end);
  // Where in those bytes the frames the walk followed put the next frame start (set), whether
  // nothing was lost since (known), and whether a frame follows it there (withoutSync).
  struct ExpectedFrame {
    std::size_t at;
    bool set = false;
    bool known = false;
    bool withoutSync = false;
  };
  ExpectedFrame expectedFrame(const std::uint8_t* p, std::size_t n) const;
  static constexpr std::size_t kNoFrameStart = SIZE_MAX;
  static constexpr std::size_t kNotYet = SIZE_MAX - 1;
  // What the n bytes at p, a syncword and header h, show of a frame starting there: borne
  // out by its CRC or by the next frame where its size (or the size learnt) puts it; refuted
  // by neither, all of it here; doubtful when a CRC failed with the rest still to come; or
  // untold yet.
  enum class FrameEvidence { Borne, Refuted, Doubtful, Untold };
  FrameEvidence evidenceAt(const std::uint8_t* p, std::size_t n, const FrameHeader& h) const;
  // The PES packet whose timestamp waits for its frame: its bytes are kept back, with the
  // other clocks read meanwhile, until they show where that frame starts, at most to the
  // packet's end; then they go on, the timestamp judged at its frame (at, or kNoFrameStart).
  void awaitFrame(const std::uint8_t* p, std::size_t n, std::uint64_t fileOffset, bool complete);
  void settleAwaited(PacketEnd end);
  void settleAwaitedAt(std::size_t at);
  // Learns the frame size and duration from the frame at p, at stream position pos; false
  // when none is there. A new size measures the timeline from pos on.
  bool learnFrame(const std::uint8_t* p, std::size_t n, std::uint64_t pos);
  // Whether the frame at p checks: its CRC, or AC-3's crc1 when only that much is here.
  static bool checksOut(const std::uint8_t* p, std::size_t n);
  void append(const std::uint8_t* p, std::size_t n, std::uint64_t fileOffset);
  void commit(const std::uint8_t* p, std::size_t n, std::uint64_t fileOffset);
  // Moves the data held since a loss (all, or up to through) to the output, with missing
  // bytes of zeros spread over the losses (nullopt: as many as the packet counts suggest);
  // too many bytes (negative) are cut where the last loss was.
  void releaseHeld(std::optional<std::int64_t> missing, std::optional<std::size_t> through = std::nullopt);
  // Cuts excess bytes of repeated data from at on, and leaves out what of them is not held yet;
  // returns where upTo moved to.
  std::size_t cutRepeated(std::size_t at, std::size_t excess, std::vector<HeldLoss>& later, std::size_t upTo);
  // Passes on the held data up to each of the losses with its zeros, left in all; returns
  // how far into the held data (as it was) that went.
  std::size_t fillLosses(const std::vector<HeldLoss>& losses, std::size_t left,
                         const std::vector<std::size_t>& aligned);
  // For losses (up to upTo in the held data) that must add up to total, the zeros for each
  // that put the first frame after it on the frames' grid; empty when that does not add up or
  // cannot be told. Without a total, each loss the PES lengths did not tell is sized so.
  std::vector<std::size_t> alignedLosses(const std::vector<HeldLoss>& losses, std::size_t upTo,
                                         std::optional<std::size_t> total) const;
  // What a timestamp says about the frame at pos: it belongs at time, elapsed after the
  // anchor as the bytes count, off from where they put it (positive: later); read at the file
  // offset at.
  struct Stamp {
    std::uint64_t pos;
    Ticks time;
    Ticks elapsed;
    Ticks off;
    std::uint64_t at;
    Pts pts;
  };
  // The judge of timestamps: what the timestamp of the frame that starts here (read at
  // fileOffset) proves.
  void judge(Pts pts, bool flagged, std::uint64_t fileOffset);
  void judgeStamp(Pts pts, bool flagged, std::uint64_t fileOffset);
  // The same, once the clock has taken the timestamp in: it puts this frame at time.
  void judgeTime(Pts pts, Ticks time, std::uint64_t fileOffset);
  // The longest forward jump that may be time lost: with a picture to tell a dropout by, far
  // longer than without.
  Ticks longestLoss() const;
  // How a splice of a forward jump by off was told.
  StreamMark::Sign forwardSign(Ticks off) const;
  void startTimeline(std::uint64_t pos, Pts pts);
  // Nothing was lost since the last timestamp and the frames follow each other exactly.
  void judgeInRun(const Stamp& stamp);
  // Data was lost, or the frames are out of step, or there are no counters.
  void judgeAfterLoss(const Stamp& stamp, bool inStep);
  // A jump after a loss that no loss explains: a splice, unless one flipped bit may have made it.
  void jumpAfterLoss(const Stamp& stamp);
  // Whether a jump by off, which no loss explains, is what one bit flipped in pts makes of
  // a timestamp that a loss does explain.
  bool oneBitOff(Pts pts, Ticks off) const;
  // A jump that one flipped bit may have made waits for the next timestamp (stamp): unless
  // that one bears the jump out, the jump was damage; if it does, a splice. Either way stamp
  // is judged then.
  void judgeOneBitOff(const Stamp& stamp);
  // Whether the continuity counter jumped right before the data that comes next.
  bool counterJumpedHere() const;
  void splice(std::uint64_t pos, Ticks time, Ticks off, StreamMark::Sign sign);
  struct Candidate {
    std::uint64_t pos;
    Ticks time;
    std::size_t losses;  // held losses when it came
    // How far off it was against an unbroken run, when it came in one.
    std::optional<Ticks> unbrokenOff = std::nullopt;
    Ticks jump = Ticks();     // how far off it was
    std::uint64_t since = 0;  // the file offset of the timestamp before it
    std::uint64_t at = 0;     // its own
    bool confirmed = false;   // by the next timestamp, while the picture is awaited
  };
  // Whether the other clocks jumped as the candidate c did.
  OtherClocks::Verdict jumpedAlike(const Candidate& c) const;
  // Puts the held data on the timeline as c places it (resolve), after first, the first
  // timestamp after the jump, has shown lost time; or, for a long jump the picture did not
  // make, starts a new timeline at first.
  void settle(const Candidate& first, const Candidate& c, bool onlyUpToIt);
  void spliceAt(const Candidate& c, StreamMark::Sign sign = StreamMark::Sign::PictureRuns);
  // Puts the held data (up to c.pos only, or all) on the timeline: the frame at c.pos belongs
  // at c.time.
  void resolve(const Candidate& c, bool onlyUpToIt);
  // A timestamp that disagreed with an unbroken run and was not confirmed.
  void reportBadTimestamp(const Candidate& c);
  // Passes on what is held when no confirming timestamp is coming (the end, or too much held).
  void releaseAtEnd();
  void anchor(std::uint64_t pos, Ticks time);
  // Follows the frames from the anchor through the held data, passing on what checks out.
  void walk();
  // Where a stream position at or after the first held byte is in the held data.
  std::size_t heldAt(std::uint64_t pos) const { return static_cast<std::size_t>(pos - out_.outPos); }
  // Where in the held data after the frame at from the stream most likely broke off.
  std::size_t lossPoint(std::size_t from) const;
  // The loss there, placed to the byte where the evidence vouches for it.
  HeldLoss lossAfter(std::size_t from) const;
  // Passes on the first upTo held bytes.
  void commitHeld(std::size_t upTo);
  // Passes on the held bytes [from, to), leaving them held.
  void passOnHeld(std::size_t from, std::size_t to);

  void locateChange();
  // Bytes missing before c when the frame size changed since the anchor.
  std::int64_t missingAcrossChange(const Candidate& c) const;

  std::unique_ptr<CaptureReader> reader_;
  const CaptureTraits traits_;
  std::vector<CaptureEvent> events_;
  OtherClocks clocks_;
  PesUnits units_;
  bool unitSeen_ = false;
  // The PES packet under way sits in a sector of its own (PesStart::inSector); the file
  // offsets at which the held PES packets begin that do not, or follow one that does not: a
  // loss there may begin elsewhere.
  bool unitInSector_ = false;
  std::vector<std::uint64_t> unsureBreaks_;
  FrameGrid grid_;

  // The clock: where the timestamps put the frames. The anchor is the frame the last
  // timestamp that counted placed, at anchorTime, ticks on the unwrapped timeline.
  struct Clock {
    bool anchored = false;
    std::uint64_t anchorPos = 0;
    Ticks anchorTime;
    Pts lastPts;
    Ticks90k unwrapped;
    // The first timestamp's frame, and where the picture starts against it.
    std::uint64_t firstPos = 0;
    Ticks firstTime;
    std::optional<Ticks> videoTime;
    // The frames' size at the start, up to the first frame of another: the scanner reads far
    // ahead of where the start is placed, past a change of size.
    FrameGrid startGrid;
    std::uint64_t startGridEnd = UINT64_MAX;
    // The span of the timestamps: of the segments closed by splices, and where this one began.
    Ticks segmentStart;
    std::uint64_t closedSpan = 0;
  };
  Clock clock_;

  // The held stretch: data since a loss, or since the last frame start the walk saw.
  HeldStretch held_;

  // A change of frame size seen while data since a loss is held: where the frames of the new
  // size begin, and the old size, until a timestamp places the loss.
  struct SizeChange {
    enum class Found {
      Seen,     // not yet looked for in the data held
      Looked,   // looked for, and not found
      Located,  // pos is the first frame of the new size
    };
    std::uint64_t pos;
    double meanFrameBytes;
    Ticks frameDuration;
    bool evenFrames;
    Found found = Found::Seen;
  };
  // The judge's state: what the timestamps so far have shown.
  struct JudgeState {
    bool holding = false;                // data since a loss waits for the next timestamp
    bool walking = false;                // the frames are followed through the held data
    std::uint64_t walkPos = 0;           // where the next frame should start
    std::optional<Ticks> suspect;        // how far off the last ignored timestamp was
    std::optional<Candidate> candidate;  // the first timestamp after a loss
    std::optional<Candidate> oneBit;     // a jump after a loss that one flipped bit explains
    // The clock before it took in the last timestamp, and before oneBit: a timestamp found
    // damaged is taken out of the clock again.
    struct ClockAt {
      Ticks90k unwrapped;
      Pts lastPts;
    };
    ClockAt beforeLast;
    ClockAt beforeOneBit;
    std::optional<SizeChange> change;
    std::optional<std::uint64_t> unverified;  // a frame of a new size still to be borne out
    std::uint64_t lastStampOffset = 0;
  };
  JudgeState judge_;

  // The release: the bytes placed on the timeline, waiting for fill to put them out.
  struct Release {
    std::vector<std::uint8_t> ready;
    // Zeros that stand for lost data go out before the ready byte at, without being stored:
    // a dropout may call for minutes of them.
    struct Zeros {
      std::size_t at;
      std::size_t count;
    };
    std::vector<Zeros> zeros;
    std::size_t zerosPos = 0;  // the next of zeros to put out
    std::size_t readyPos = 0;
    std::uint64_t outPos = 0;   // stream position after ready
    std::size_t skipBytes = 0;  // repeated data still to leave out
    bool ended = false;
    std::uint64_t lostPackets = 0;
    bool lostAtLeast = false;  // a loss that only the counter counted
  };
  Release out_;

  // The PES packet awaited: its stamp, and its bytes and the clocks read since it started.
  struct Awaited {
    Pts pts;
    bool flagged = false;
    std::vector<std::uint8_t> bytes;
    std::vector<HeldPiece> pieces;
    std::vector<std::pair<std::size_t, ClockRead>> clocks;  // each after that many bytes
  };
  std::optional<Awaited> awaited_;
};

}  // namespace tolvek
