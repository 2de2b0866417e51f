// PES packet headers, shared by the transport and program stream readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "input.h"

namespace tolvek {

constexpr std::uint8_t kPrivateStream1 = 0xBD;

struct PesHeader {
  std::uint8_t streamId = 0;
  std::size_t headerBytes = 0;   // from the start code to the payload
  std::size_t packetLength = 0;  // PES_packet_length: the bytes after it; 0 = unbounded
  std::optional<std::uint64_t> pts;  // 33 bits at 90 kHz; none when absent or its marker bits are wrong
};

// The header of the PES packet at p (00 00 01 stream_id ...), in MPEG-2 or MPEG-1 syntax;
// nullopt when it does not parse within avail bytes.
std::optional<PesHeader> parsePesHeader(const std::uint8_t* p, std::size_t avail);

inline bool isAudioStreamId(unsigned id) { return id == kPrivateStream1 || (id >= 0xC0 && id <= 0xDF); }
inline bool isVideoStreamId(unsigned id) { return id >= 0xE0 && id <= 0xEF; }

// Whether an AC-3 or E-AC-3 frame header starts at p; its bsid says which.
std::optional<bool> frameAtIsEac3(const std::uint8_t* p, std::size_t avail);

// A stream made of payload pieces that the container hands out one at a time.
class PayloadSource : public StreamSource {
 public:
  std::size_t fill(std::uint8_t* dst, std::size_t cap) override;

 protected:
  // Finds the next piece and hands it over with setPayload; false at the end.
  virtual bool nextPayload() = 0;
  // The bytes must stay where they are until the next call of nextPayload.
  void setPayload(const std::uint8_t* p, std::size_t n) {
    payload_ = p;
    payloadLeft_ = n;
  }
  std::uint64_t streamPos() const { return streamPos_; }

 private:
  const std::uint8_t* payload_ = nullptr;
  std::size_t payloadLeft_ = 0;
  std::uint64_t streamPos_ = 0;
};

// Modular distance from a to b in 33-bit PTS arithmetic, in (-2^32, 2^32].
std::int64_t ptsDelta(std::uint64_t from, std::uint64_t to);

}  // namespace tolvek
