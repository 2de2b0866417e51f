// A capture reader: what a transport or program stream reader finds for the audio stream it
// reads, handed on as events in the order of the file. The reader only parses packets; what
// the timestamps and losses mean for the stream is the timeline's to judge (timeline/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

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
};

// Data of the stream was lost here: packets (0 when not known) of about estimatedBytes;
// startedUnit when they held the start of a PES packet.
struct Loss {
  unsigned packets = 0;
  std::size_t estimatedBytes = 0;
  std::uint64_t fileOffset = 0;
  bool startedUnit = false;
};

// One of the capture's other clocks, as it is read: a picture's timestamp, or the PCR's base
// (both 90 kHz).
struct ClockRead {
  enum class Clock { Picture, Pcr };
  Clock clock = Clock::Picture;
  std::uint64_t value = 0;
  std::uint64_t fileOffset = 0;
};

using CaptureEvent = std::variant<PesStart, Payload, Loss, ClockRead>;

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
};

}  // namespace tolvek
