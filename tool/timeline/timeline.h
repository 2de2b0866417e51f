// The timeline: the AC-3 stream of PES packets put back on it. Where data was lost, the PES
// timestamps say how much: zeros stand in for the missing bytes, so that every frame after a
// loss sits where it belongs and the repair conceals as many frames as are missing, even when
// none of their bytes is left. Data behind the timeline (repeated) is left out; a timestamp
// that disagrees with an unbroken run is ignored; a jump of more than a few seconds that the
// picture and the PCR do not make alike (otherclocks.h), or one the container flags, starts a
// new timeline.
//
// The container readers (containers/transport.cpp, containers/program.cpp) only parse packets
// and hand on what they find: the start of a PES packet with its timestamp, payload, and loss
// marks.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "framegrid.h"
#include "heldloss.h"
#include "heldstretch.h"
#include "otherclocks.h"
#include "pesunits.h"
#include "streamsource.h"

namespace tolvek {

class TimelineSource : public StreamSource {
 public:
  // Without packet counters (program streams) no run of packets is known to be unbroken, and
  // the timestamps alone tell where data is missing. Without the picture's timestamps read
  // beside the audio (readsPictures), a long jump cannot be told a dropout.
  TimelineSource(std::optional<std::uint64_t> firstVideoPts, bool hasCounters, bool readsPictures)
      : firstVideoPts_(firstVideoPts), hasCounters_(hasCounters), readsPictures_(readsPictures && firstVideoPts) {}

  std::size_t fill(std::uint8_t* dst, std::size_t cap) override;
  std::optional<std::int64_t> againstVideo(std::uint64_t streamPos) const override;
  std::optional<TimestampSummary> timestamps() const override;
  std::optional<std::int64_t> pictureEndAfter(std::uint64_t streamPos) const override;

 protected:
  // Reads on in the container, handing what it finds to the three calls below; false at its end.
  virtual bool readUnit() = 0;
  // A PES packet of the stream starts; its payload (of payloadBytes, when its header says)
  // follows.
  void unitStart(std::optional<std::uint64_t> pts, bool discontinuity, std::optional<std::size_t> payloadBytes);
  // Data of the stream was lost here: packets (0 when not known) of about estimatedBytes;
  // startedUnit when they held the start of a PES packet.
  void lost(unsigned packets, std::size_t estimatedBytes, std::uint64_t fileOffset, bool startedUnit = false);
  void payload(const std::uint8_t* p, std::size_t n, std::uint64_t fileOffset);
  // The capture's other clocks, as they are read: a picture's timestamp, the PCR's base.
  void picture(std::uint64_t pts, std::uint64_t fileOffset) { clocks_.picture(pts, fileOffset); }
  void pcr(std::uint64_t base, std::uint64_t fileOffset) { clocks_.pcr(base, fileOffset); }

 private:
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
  // cannot be told.
  std::vector<std::size_t> alignedLosses(const std::vector<HeldLoss>& losses, std::size_t upTo,
                                         std::size_t total) const;
  // What a timestamp says about the frame at pos: it belongs at time, elapsed after the
  // anchor as the bytes count, off from where they put it (positive: later); read at the file
  // offset at.
  struct Stamp {
    std::uint64_t pos;
    std::int64_t time;
    std::int64_t elapsed;
    std::int64_t off;
    std::uint64_t at;
  };
  // The judge of timestamps: what the timestamp of the frame that starts here (read at
  // fileOffset) proves.
  void judge(std::uint64_t pts, bool flagged, std::uint64_t fileOffset);
  void judgeStamp(std::uint64_t pts, bool flagged, std::uint64_t fileOffset);
  // The longest forward jump that may be time lost: with a picture to tell a dropout by, far
  // longer than without.
  std::int64_t longestLoss() const;
  // How a splice of a forward jump by off was told.
  StreamMark::Sign forwardSign(std::int64_t off) const;
  void startTimeline(std::uint64_t pos, std::uint64_t pts);
  // Nothing was lost since the last timestamp and the frames follow each other exactly.
  void judgeInRun(const Stamp& stamp);
  // Data was lost, or the frames are out of step, or there are no counters.
  void judgeAfterLoss(const Stamp& stamp, bool inStep);
  // Whether the continuity counter jumped right before the data that comes next.
  bool counterJumpedHere() const;
  void splice(std::uint64_t pos, std::int64_t time, std::int64_t off, StreamMark::Sign sign);
  struct Candidate {
    std::uint64_t pos;
    std::int64_t time;
    std::size_t losses;  // held losses when it came
    // How far off it was against an unbroken run, when it came in one.
    std::optional<std::int64_t> unbrokenOff = std::nullopt;
    std::int64_t jump = 0;    // how far off it was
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
  void spliceAt(const Candidate& c);
  // Puts the held data (up to c.pos only, or all) on the timeline: the frame at c.pos belongs
  // at c.time.
  void resolve(const Candidate& c, bool onlyUpToIt);
  // A timestamp that disagreed with an unbroken run and was not confirmed.
  void reportBadTimestamp(const Candidate& c);
  // Passes on what is held when no confirming timestamp is coming (the end, or too much held).
  void releaseAtEnd();
  void anchor(std::uint64_t pos, std::int64_t time);
  // Follows the frames from the anchor through the held data, passing on what checks out.
  void walk();
  // Where in the held data after the frame at from the stream most likely broke off.
  std::size_t lossPoint(std::size_t from) const;
  // Passes on the first upTo held bytes.
  void commitHeld(std::size_t upTo);
  // Passes on the held bytes [from, to), leaving them held.
  void passOnHeld(std::size_t from, std::size_t to);

  std::optional<std::uint64_t> firstVideoPts_;
  bool hasCounters_;
  bool readsPictures_;
  OtherClocks clocks_;
  std::uint64_t lastStampOffset_ = 0;
  std::vector<std::uint8_t> ready_;
  // Zeros that stand for lost data go out before the ready_ byte at, without being stored: a
  // dropout may call for minutes of them.
  struct Zeros {
    std::size_t at;
    std::size_t count;
  };
  std::vector<Zeros> zeros_;
  std::size_t zerosPos_ = 0;  // the next of zeros_ to put out
  std::size_t readyPos_ = 0;
  std::uint64_t outPos_ = 0;  // stream position after ready_
  bool ended_ = false;
  bool unitSeen_ = false;

  bool holding_ = false;  // data since a loss waits for the next timestamp
  HeldStretch held_;
  std::size_t skipBytes_ = 0;  // repeated data still to leave out

  PesUnits units_;
  // The timestamp of the PES packet under way, until the first frame in it takes it.
  bool unitPending_ = false;
  std::optional<std::uint64_t> unitPts_;
  bool unitFlagged_ = false;

  FrameGrid grid_;
  // A change of frame size seen while data since a loss is held: where the frames of the new
  // size begin, and the old size, until a timestamp places the loss.
  struct SizeChange {
    std::uint64_t pos;
    double meanFrameBytes;
    std::uint64_t frameTicks;
    bool evenFrames;
    bool looked;   // at the data held, for where the change is
    bool located;  // pos is the first frame of the new size
  };
  std::optional<SizeChange> change_;
  std::optional<std::uint64_t> unverified_;  // a frame of a new size still to be borne out
  void locateChange();
  // Bytes missing before c when the frame size changed since the anchor.
  std::int64_t missingAcrossChange(const Candidate& c) const;

  bool anchored_ = false;
  std::uint64_t anchorPos_ = 0;
  std::int64_t anchorTime_ = 0;  // ticks on the unwrapped timeline
  std::uint64_t lastPts_ = 0;
  std::int64_t unwrapped_ = 0;  // 90 kHz
  bool walking_ = false;
  std::uint64_t walkPos_ = 0;            // where the next frame should start
  std::optional<std::int64_t> suspect_;  // how far off the last ignored timestamp was
  std::optional<Candidate> candidate_;   // the first timestamp after a loss
  std::uint64_t firstPos_ = 0;
  std::int64_t firstTime_ = 0;
  std::optional<std::int64_t> videoTime_;
  std::int64_t segmentStart_ = 0;
  std::uint64_t closedSpan_ = 0;
  std::uint64_t lostPackets_ = 0;
  bool lostAtLeast_ = false;  // a loss that only the counter counted
};

}  // namespace tolvek
