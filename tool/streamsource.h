// The AC-3 stream with its container removed, as every reader hands it on: bytes in order,
// the file offset each came from, and what the container's timestamps and counters told.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>

namespace tolvek {

// What a container's timestamps and packet counters told about the stream at a position.
struct StreamMark {
  enum class Kind { PacketsLost, Splice, BadTimestamp, Repeated, Dropout, Moved, Ended };
  // Splice: what told it from lost time to fill.
  enum class Sign {
    Jump,         // timestamps that jump back, or too far to be lost time
    Flag,         // the container flagged the discontinuity
    PictureRuns,  // the picture's timestamps or the PCR went on without the jump
    NoPicture,    // a forward jump with no picture to tell a dropout by: taken for a splice
    Neighbours,   // BadTimestamp: off against the timestamps on either side, after a loss
  };
  Kind kind = Kind::PacketsLost;
  std::uint64_t streamPos = 0;
  std::uint64_t fileOffset = 0;
  // PacketsLost: how many; 0 when the container cannot tell. Moved: the PID it goes on on.
  unsigned packets = 0;
  // Splice, Dropout: the jump; BadTimestamp: how far off; Repeated: how much left out.
  std::int64_t ticks = 0;
  Sign sign = Sign::Jump;  // Splice; BadTimestamp: Neighbours, or against an unbroken run
  // PacketsLost: counted by a counter that comes round every 16 packets, with no PES length
  // to tell the true count: 16 more, or a multiple, may be lost.
  bool atLeast = false;
  // PacketsLost: the bytes of zeros that stand in for the data lost, from streamPos on.
  std::uint64_t zeros = 0;
  // PacketsLost with no packets counted: the first byte lost is known to be at streamPos all
  // the same (where a program stream broke off between PES packets that came whole).
  bool placed = false;
};

// The first-priority checks of a transport stream as an analyser of broadcasts counts them
// (ETSI TR 101 290), each a count with the file offset of the first.
struct TransportChecks {
  struct Count {
    std::uint64_t count = 0;
    std::uint64_t first = 0;
    void add(std::uint64_t fileOffset) {
      if (count++ == 0) first = fileOffset;
    }
  };
  Count syncLoss;
  std::map<unsigned, Count> continuity;  // by PID
  Count pat;                             // PAT: scrambled, another table on PID 0, or 0.5 s apart
  Count pmt;                             // the repaired programme's PMT, alike
  Count transportError;                  // transport_error_indicator set
  Count scrambled;                       // transport_scrambling_control set
};

// The timestamps of a whole stream, once it has been read.
struct TimestampSummary {
  std::uint64_t spanTicks = 0;               // from the first timestamp to the end, splices left out
  std::optional<std::uint64_t> lostPackets;  // none without packet counters
  bool lostPacketsAtLeast = false;           // some of them counted by the counter alone
  // From the first picture to the picture's end, when the capture tells both.
  std::optional<std::uint64_t> pictureTicks = std::nullopt;
  std::optional<TransportChecks> checks = std::nullopt;  // a transport stream's
};

// What a capture's timestamps tell about the stream, as far as it has been read.
class StreamTiming {
 public:
  virtual ~StreamTiming() = default;
  // Where the stream's timestamps put a stream position against the first video frame, in
  // ticks of kTicksPerSecond (negative: before it); nullopt without timestamps or video.
  virtual std::optional<std::int64_t> againstVideo(std::uint64_t streamPos) const = 0;
  // How long after a stream position the capture's picture ends, in ticks of kTicksPerSecond
  // (negative: before it); nullopt without timestamps or video.
  virtual std::optional<std::int64_t> pictureEndAfter(std::uint64_t streamPos) const = 0;
  // Once the stream has been read through.
  virtual std::optional<TimestampSummary> timestamps() const = 0;
};

// The AC-3 stream with its container removed, in sequential reads.
class StreamSource {
 public:
  virtual ~StreamSource() = default;
  // Fills up to cap bytes; 0 means the end.
  virtual std::size_t fill(std::uint8_t* dst, std::size_t cap) = 0;
  // Input file offset of a stream position not older than the last forgetBefore().
  std::uint64_t fileOffset(std::uint64_t streamPos) const;
  // Positions before streamPos will not be asked for again.
  void forgetBefore(std::uint64_t streamPos);
  // The oldest mark at or before streamPos, taken off the queue.
  std::optional<StreamMark> takeMark(std::uint64_t streamPos);
  // The capture's timing; null for a stream without timestamps.
  virtual const StreamTiming* timing() const { return nullptr; }

 protected:
  // From streamPos on, stream bytes sit at consecutive file offsets from fileOffset.
  void addFileRun(std::uint64_t streamPos, std::uint64_t fileOffset);
  void addMark(const StreamMark& mark);

 private:
  struct FileRun {
    std::uint64_t streamPos;
    std::uint64_t fileOffset;
  };
  std::deque<FileRun> runs_;
  std::deque<StreamMark> marks_;
};

}  // namespace tolvek
