// The AC-3 stream of PES packets put back on its timeline. Where data was lost, the PES
// timestamps say how much: zeros stand in for the missing bytes, so that every frame after a
// loss sits where it belongs and the repair conceals as many frames as are missing, even when
// none of their bytes is left. Data behind the timeline (repeated) is left out; a timestamp
// that disagrees with an unbroken run is ignored; a jump of more than a few seconds, or one
// the container flags, starts a new timeline.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "frame.h"
#include "streamsource.h"

namespace tolvek {

class PesStreamSource : public StreamSource {
 public:
  // Without packet counters (program streams) no run of packets is known to be unbroken, and
  // the timestamps alone tell where data is missing.
  PesStreamSource(std::optional<std::uint64_t> firstVideoPts, bool hasCounters)
      : firstVideoPts_(firstVideoPts), hasCounters_(hasCounters) {}

  std::size_t fill(std::uint8_t* dst, std::size_t cap) override;
  std::optional<std::int64_t> againstVideo(std::uint64_t streamPos) const override;
  std::optional<TimestampSummary> timestamps() const override;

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

 private:
  struct HeldLoss {
    std::size_t at;  // in held_
    std::size_t estimatedBytes;
    unsigned packets;
    std::uint64_t fileOffset;
    std::uint64_t unit = 0;  // the PES packet it hit
    bool exact = false;      // the PES packet's length says how much it lost
    bool tookHeader = false;  // it took the header of a PES packet
  };
  struct HeldAnchor {
    std::size_t at;
    std::uint64_t fileOffset;
  };

  void append(const std::uint8_t* p, std::size_t n, std::uint64_t fileOffset);
  void commit(const std::uint8_t* p, std::size_t n, std::uint64_t fileOffset);
  // Moves the data held since a loss (all, or up to through) to the output, with missing
  // bytes of zeros spread over the losses (nullopt: as many as the packet counts suggest);
  // too many bytes (negative) are cut where the last loss was.
  void releaseHeld(std::optional<std::int64_t> missing, std::optional<std::size_t> through = std::nullopt);
  // Learns the frame size and duration from the frame at p, at stream position pos; false
  // when none is there. A new size measures the timeline from pos on.
  bool learnFrame(const std::uint8_t* p, std::size_t n, std::uint64_t pos);
  // Whether the frame at p checks: its CRC, or AC-3's crc1 when only that much is here.
  static bool checksOut(const std::uint8_t* p, std::size_t n);
  // Whether h has the rate and size of the frames learned so far.
  bool fitsLearned(const FrameHeader& h) const;
  // The held data with a payload that has not been appended yet.
  struct HeldAndNew {
    const std::vector<std::uint8_t>& held;
    const std::uint8_t* next;
    std::size_t nextBytes;
    std::size_t size() const { return held.size() + nextBytes; }
    std::uint8_t operator[](std::size_t k) const { return k < held.size() ? held[k] : next[k - held.size()]; }
  };
  // Where the frame after the one at i in data starts: where its header says, or, where the
  // header or the syncword is damaged, where a frame of the size learned starts; kNoFrame
  // when no frame starts at i; nullopt until the bytes tell.
  static constexpr std::size_t kNoFrame = SIZE_MAX;
  std::optional<std::size_t> nextFrameStart(const HeldAndNew& data, std::size_t i) const;
  void judge(std::uint64_t pts, bool flagged);
  void splice(std::uint64_t pos, std::int64_t time, std::int64_t off, bool flagged);
  struct Candidate {
    std::uint64_t pos;
    std::int64_t time;
    std::size_t losses;  // held losses when it came
    // How far off it was against an unbroken run, when it came in one.
    std::optional<std::int64_t> unbrokenOff = std::nullopt;
  };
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
  std::int64_t bytesToTicks(std::int64_t bytes) const;
  // Whether ticks is within an eighth of a frame of whole frames.
  bool wholeFrames(std::int64_t ticks) const;

  std::optional<std::uint64_t> firstVideoPts_;
  bool hasCounters_;
  std::vector<std::uint8_t> ready_;
  std::size_t readyPos_ = 0;
  std::uint64_t outPos_ = 0;  // stream position after ready_
  bool ended_ = false;
  bool unitSeen_ = false;

  bool holding_ = false;  // data since a loss waits for the next timestamp
  std::vector<std::uint8_t> held_;
  std::vector<HeldLoss> heldLosses_;
  std::vector<HeldAnchor> heldAnchors_;
  std::size_t skipBytes_ = 0;  // repeated data still to leave out

  // Sizes the losses of the PES packet that ends from its length, where it tells.
  void closeUnit();

  bool unitPending_ = false;
  std::uint64_t unitCount_ = 0;
  std::optional<std::size_t> unitDeclared_;
  std::size_t unitReceived_ = 0;
  std::optional<std::uint64_t> unitPts_;
  bool unitFlagged_ = false;

  // Zeros for a loss that put the first frame after it (before end, an index in held_ as it
  // was before consumed bytes went out) on the frames' grid.
  std::size_t alignedZeros(const HeldLoss& l, std::size_t end, std::size_t consumed) const;
  // For losses (up to upTo in held_) that must add up to total, the zeros for each that put
  // the first frame after it on the frames' grid; empty when that does not add up or cannot
  // be told.
  std::vector<std::size_t> alignedLosses(const std::vector<HeldLoss>& losses, std::size_t upTo,
                                         std::size_t total) const;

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
  // Bytes missing before c when the frame size changed since the anchor.
  std::int64_t missingAcrossChange(const Candidate& c) const;
  std::optional<std::uint64_t> unverified_;  // a frame of a new size still to be borne out
  void locateChange();

  std::optional<FrameHeader> learned_;
  std::uint32_t frameBytes_ = 0;  // a frame with its dependent substreams
  bool evenFrames_ = false;       // every frame the same size
  double meanFrameBytes_ = 0;     // what a frame takes on average, padding included
  std::uint64_t frameTicks_ = 0;

  bool anchored_ = false;
  std::uint64_t anchorPos_ = 0;
  std::int64_t anchorTime_ = 0;  // ticks on the unwrapped timeline
  std::uint64_t lastPts_ = 0;
  std::int64_t unwrapped_ = 0;   // 90 kHz
  bool walking_ = false;
  std::uint64_t walkPos_ = 0;  // where the next frame should start
  std::optional<std::int64_t> suspect_;
  std::optional<Candidate> candidate_;  // the first timestamp after a loss  // how far off the last ignored timestamp was
  std::uint64_t firstPos_ = 0;
  std::int64_t firstTime_ = 0;
  std::optional<std::int64_t> videoTime_;
  std::int64_t segmentStart_ = 0;
  std::uint64_t closedSpan_ = 0;
  std::uint64_t lostPackets_ = 0;
};

}  // namespace tolvek
