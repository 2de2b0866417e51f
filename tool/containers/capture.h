// A capture reader: what a transport or program stream reader finds for the audio stream it
// reads, handed on as events in the order of the file. The reader only parses packets; what
// the timestamps and losses mean for the stream is the timeline's to judge (timeline/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "streamsource.h"

namespace tolvek {

// Bytes of the stream, as they sit in the file from fileOffset on; valid until the next read.
struct Payload {
  const std::uint8_t* data = nullptr;
  std::size_t bytes = 0;
  std::uint64_t fileOffset = 0;
};

// A PES packet of the stream starts, with the first of its payload.
struct PesStart {
  std::optional<std::uint64_t> pts;  // 90 kHz
  bool discontinuity = false;        // the container flagged one since the last PES packet
  // Payload bytes, when the PES header declares them.
  std::optional<std::size_t> declaredBytes;
  Payload first;
  // A program stream's PES packet that the file holds as sent: all the bytes its header
  // declares, in a pack that starts a 2048-byte sector of the file (a DVD's) and ends in it.
  // Data lost next to it went in whole sectors.
  bool inSector = false;
};

// Data of the stream was lost here: packets (0 when not known) of about estimatedBytes;
// startedUnit when they held the start of a PES packet.
struct Loss {
  unsigned packets = 0;
  std::size_t estimatedBytes = 0;
  std::uint64_t fileOffset = 0;
  bool startedUnit = false;
  // A program stream's loss that begins where a 2048-byte sector of the file does.
  bool atSector = false;
};

// One of the capture's other clocks, as it is read: a picture's timestamp, or the PCR's base
// (both 90 kHz).
struct ClockRead {
  // UnstampedPicture: a picture's PES without a timestamp (value 0).
  enum class Clock { Picture, Pcr, UnstampedPicture };
  Clock clock = Clock::Picture;
  std::uint64_t value = 0;
  std::uint64_t fileOffset = 0;
};

// The programme's tables moved the stream to another PID (a new PMT version, as at a
// programme boundary), or no longer name it: toPid empty, and the stream ends here.
struct StreamMoved {
  std::optional<unsigned> toPid;
  std::uint64_t fileOffset = 0;
};

using CaptureEvent = std::variant<PesStart, Payload, Loss, ClockRead, StreamMoved>;

// What a capture lets the timeline tell. Without packet counters (program streams) no run of
// packets is known to be unbroken, and the timestamps alone tell where data is missing.
// Without the picture's timestamps read beside the audio (readsPictures), a long jump cannot
// be told a dropout.
struct CaptureTraits {
  std::optional<std::uint64_t> firstVideoPts;  // 90 kHz
  bool hasCounters = false;
  bool readsPictures = false;
};

class CaptureReader {
 public:
  virtual ~CaptureReader() = default;
  virtual CaptureTraits traits() const = 0;
  // Reads on in the container up to the next packet of the stream, appending what it finds to
  // events; false at the end, when what was appended is the last.
  virtual bool read(std::vector<CaptureEvent>& events) = 0;
  // A transport stream's checks of every packet read so far; null for other captures.
  virtual const TransportChecks* checks() const { return nullptr; }
};

// A reader of several audio streams of one capture in one pass: each event it appends goes with
// the index of its stream among those it reads, or kEveryStream (the other clocks).
class MultiCaptureReader {
 public:
  static constexpr std::size_t kEveryStream = SIZE_MAX;
  virtual ~MultiCaptureReader() = default;
  virtual std::size_t streams() const = 0;
  virtual CaptureTraits traits() const = 0;
  // As CaptureReader::read, up to the next packet of any of the streams; streamOf gets the
  // stream of each event appended (may be null when there is only one).
  virtual bool read(std::vector<CaptureEvent>& events, std::vector<std::size_t>* streamOf) = 0;
  virtual const TransportChecks* checks() const { return nullptr; }
};

// The reader of the one stream a multiple reader reads.
std::unique_ptr<CaptureReader> oneStream(std::unique_ptr<MultiCaptureReader> reader);

// One pass over a capture that feeds a reader for each of its streams (a timeline each): what
// one stream's reader has not taken yet is kept, its payload copied, while the others read on.
// The readers are to be read in turn, as what one leaves waiting is held in memory.
class CapturePass : public std::enable_shared_from_this<CapturePass> {
 public:
  static std::shared_ptr<CapturePass> start(std::unique_ptr<MultiCaptureReader> reader);
  // The reader of stream i of those read; it keeps the pass going.
  std::unique_ptr<CaptureReader> stream(std::size_t i);

 private:
  struct Held {
    CaptureEvent event;
    std::vector<std::uint8_t> bytes;  // the payload's, which event points into
  };
  class StreamReader;

  explicit CapturePass(std::unique_ptr<MultiCaptureReader> reader);
  // Reads on until stream i has events waiting, or the capture ends; false at its end.
  bool readFor(std::size_t i);
  void keep(std::size_t stream, const CaptureEvent& event);

  std::unique_ptr<MultiCaptureReader> reader_;
  std::vector<std::deque<Held>> waiting_;  // for each stream
  std::vector<CaptureEvent> events_;
  std::vector<std::size_t> streamOf_;
  bool ended_ = false;
};

}  // namespace tolvek
