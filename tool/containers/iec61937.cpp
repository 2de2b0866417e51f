// IEC 61937 bursts, as digital-audio captures hold them: each burst carries one frame as
// little-endian 16-bit words behind a four-word preamble.
#include <algorithm>
#include <cstring>

#include "bytes.h"
#include "formats.h"
#include "frame.h"
#include "readbuffer.h"
#include "readers.h"

namespace tolvek {
namespace {

constexpr std::uint16_t kIecTypeAc3 = 0x01;
constexpr std::uint16_t kIecTypeEac3 = 0x15;
constexpr std::size_t kIecPreambleBytes = 8;

bool isIecPreamble(const std::uint8_t* p) { return le16(p) == kIecPa && le16(p + 2) == kIecPb; }

// Payload bytes of an IEC 61937 burst from its Pc and Pd words; 0 for data types we skip.
std::size_t iecPayloadBytes(std::uint16_t pc, std::uint16_t pd) {
  switch (pc & 0x1F) {
    case kIecTypeAc3:
      return pd / 8u;  // Pd counts bits for AC-3
    case kIecTypeEac3:
      return pd;  // and bytes for E-AC-3
    default:
      return 0;
  }
}

// Concatenates the payloads of AC-3 and E-AC-3 bursts, swapped back to stream byte order.
// Payloads are taken in whole 16-bit words; frames always are.
class IecSource final : public StreamSource {
 public:
  IecSource(RandomAccessInput& in, const Container& c) : buf_(in, c.dataStart, c.dataEnd, kReadBufferBytes) {}

  std::size_t fill(std::uint8_t* dst, std::size_t cap) override {
    std::size_t produced = 0;
    while (cap - produced >= 2) {
      if (payloadLeft_ == 0 && !nextBurst()) break;
      const std::size_t want = std::min(payloadLeft_, cap - produced) & ~std::size_t{1};
      const std::size_t take = std::min(want, buf_.ensure(want)) & ~std::size_t{1};
      if (take == 0) {
        payloadLeft_ = 0;  // cut off by the end of the data
        break;
      }
      std::memcpy(dst + produced, buf_.data(), take);
      swapPairs(dst + produced, take);
      buf_.skip(take);
      produced += take;
      streamPos_ += take;
      payloadLeft_ -= take;
    }
    return produced;
  }

 private:
  bool nextBurst() {
    for (;;) {
      if (buf_.ensure(kIecPreambleBytes) < kIecPreambleBytes) return false;
      const std::uint8_t* start = buf_.data();
      const std::uint8_t* end = start + buf_.available();
      const std::uint8_t* found = nullptr;
      for (const std::uint8_t* p = start; p + kIecPreambleBytes <= end; ++p) {
        p = static_cast<const std::uint8_t*>(std::memchr(p, kIecPa & 0xFF, static_cast<std::size_t>(end - p)));
        if (!p || p + kIecPreambleBytes > end) break;
        if (isIecPreamble(p)) {
          found = p;
          break;
        }
      }
      if (!found) {
        // Keep the tail that could hold the start of a preamble.
        buf_.skip(buf_.available() - (kIecPreambleBytes - 1));
        if (buf_.ensure(kIecPreambleBytes) < kIecPreambleBytes) return false;
        continue;
      }
      buf_.skip(static_cast<std::size_t>(found - start));
      const std::size_t payload = iecPayloadBytes(le16(found + 4), le16(found + 6));
      buf_.skip(kIecPreambleBytes);
      if (payload == 0) continue;
      payloadLeft_ = (payload + 1) & ~std::size_t{1};
      addFileRun(streamPos_, buf_.fileOffset());
      return true;
    }
  }

  ReadBuffer buf_;
  std::uint64_t streamPos_ = 0;
  std::size_t payloadLeft_ = 0;
};

}  // namespace

bool startsIecBurst(const std::uint8_t* p, std::size_t avail) {
  if (avail < kIecPreambleBytes + 2 || !isIecPreamble(p)) return false;
  const std::size_t payload = iecPayloadBytes(le16(p + 4), le16(p + 6));
  // The payload is a byte-swapped frame: it opens with 77 0B.
  return payload >= kHeaderBytes && isSyncword(p[9], p[8]);
}

std::unique_ptr<StreamSource> openIec61937(RandomAccessInput& in, const Container& c) {
  return std::make_unique<IecSource>(in, c);
}

}  // namespace tolvek
