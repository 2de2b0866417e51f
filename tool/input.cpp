#include "input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "errors.h"
#include "frame.h"

namespace tolvek {
namespace {

constexpr std::uint16_t kTagPcm = 0x0001;
constexpr std::uint16_t kTagExtensible = 0xFFFE;
constexpr std::uint16_t kIecTypeAc3 = 0x01;
constexpr std::uint16_t kIecTypeEac3 = 0x15;
constexpr std::size_t kIecPreambleBytes = 8;
// How far into the data the probe looks for a first frame or burst.
constexpr std::uint64_t kProbeLimit = 16u << 20;

std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

bool isIecPreamble(const std::uint8_t* p) {
  return p[0] == 0x72 && p[1] == 0xF8 && p[2] == 0x1F && p[3] == 0x4E;
}

// Payload bytes of an IEC 61937 burst from its Pc and Pd words; 0 for data types we skip.
std::size_t iecPayloadBytes(std::uint16_t pc, std::uint16_t pd) {
  switch (pc & 0x1F) {
    case kIecTypeAc3: return pd / 8u;  // Pd counts bits for AC-3
    case kIecTypeEac3: return pd;      // and bytes for E-AC-3
    default: return 0;
  }
}

// A frame at p that checks out, or whose successor follows where its size says.
bool confirmedFrame(const std::uint8_t* p, std::size_t avail) {
  const auto h = parseHeader(p, avail);
  if (!h || h->size > avail) return false;
  if (frameCrcOk(p, *h)) return true;
  return parseHeader(p + h->size, avail - h->size).has_value();
}

void swapPairs(std::uint8_t* p, std::size_t len) {
  for (std::size_t i = 0; i + 1 < len; i += 2) std::swap(p[i], p[i + 1]);
}

struct WavLayout {
  std::uint16_t tag = 0;
  std::uint64_t dataStart = 0;
  std::uint64_t dataEnd = 0;
};

std::optional<WavLayout> readWavLayout(RandomAccessInput& in) {
  std::uint8_t head[12];
  if (in.readAt(0, head, sizeof head) != sizeof head) return std::nullopt;
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
    return std::nullopt;
  WavLayout wav;
  std::uint64_t pos = 12;
  const std::uint64_t size = in.size();
  // A damaged header could chain chunks forever; real files have a handful.
  for (int chunk = 0; chunk < 1024 && pos + 8 <= size; ++chunk) {
    std::uint8_t ch[8];
    if (in.readAt(pos, ch, 8) != 8) break;
    const std::uint32_t len = le32(ch + 4);
    if (std::memcmp(ch, "fmt ", 4) == 0) {
      std::uint8_t fmt[26] = {};
      const std::size_t got = in.readAt(pos + 8, fmt, std::min<std::size_t>(len, sizeof fmt));
      if (got >= 2) wav.tag = le16(fmt);
      // WAVE_FORMAT_EXTENSIBLE names the real format in the first word of its sub-format GUID.
      if (wav.tag == kTagExtensible && got >= 26) wav.tag = le16(fmt + 24);
    } else if (std::memcmp(ch, "data", 4) == 0) {
      wav.dataStart = pos + 8;
      // Streamed writers leave the size at 0 or all ones: the data then runs to the end.
      const bool sized = len != 0 && len != 0xFFFFFFFFu && wav.dataStart + len <= size;
      wav.dataEnd = sized ? wav.dataStart + len : size;
      return wav;
    }
    pos += 8 + static_cast<std::uint64_t>(len) + (len & 1);
  }
  return std::nullopt;
}

// Reads data in overlapping windows and reports the first position where fn says yes.
template <typename Match>
std::optional<std::pair<std::uint64_t, Packing>> scanWindows(RandomAccessInput& in,
                                                             std::uint64_t start, std::uint64_t end,
                                                             Match match) {
  constexpr std::size_t kWindow = 256 * 1024;
  constexpr std::size_t kOverlap = kMaxFrameBytes + 2 * kHeaderBytes;
  std::vector<std::uint8_t> buf(
      static_cast<std::size_t>(std::min<std::uint64_t>(kWindow + kOverlap, end - start)));
  const std::uint64_t limit = std::min(end, start + kProbeLimit);
  for (std::uint64_t pos = start; pos < limit; pos += kWindow) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), end - pos));
    const std::size_t got = in.readAt(pos, buf.data(), want);
    const std::size_t scanEnd = std::min<std::size_t>(got, kWindow);
    for (std::size_t i = 0; i + 1 < scanEnd; ++i) {
      if (auto packing = match(buf.data() + i, got - i)) return std::make_pair(pos + i, *packing);
    }
    if (got < want) break;
  }
  return std::nullopt;
}

std::optional<Packing> matchStart(const std::uint8_t* p, std::size_t avail) {
  if (p[0] == 0x0B && p[1] == 0x77) {
    if (confirmedFrame(p, avail)) return Packing::Raw;
  } else if (p[0] == 0x77 && p[1] == 0x0B && avail >= kHeaderBytes) {
    // The header first: swapping a whole frame's worth for every stray 77 0B in junk is slow.
    std::uint8_t header[kHeaderBytes];
    std::memcpy(header, p, kHeaderBytes);
    swapPairs(header, kHeaderBytes);
    if (!parseHeader(header, kHeaderBytes)) return std::nullopt;
    std::uint8_t swapped[kMaxFrameBytes + 2 * kHeaderBytes];
    const std::size_t n = std::min(avail, sizeof swapped) & ~std::size_t{1};
    std::memcpy(swapped, p, n);
    swapPairs(swapped, n);
    if (confirmedFrame(swapped, n)) return Packing::ByteSwapped;
  } else if (avail >= kIecPreambleBytes + 2 && isIecPreamble(p)) {
    const std::size_t payload = iecPayloadBytes(le16(p + 4), le16(p + 6));
    // The payload is a byte-swapped frame: it opens with 77 0B.
    if (payload >= kHeaderBytes && p[8] == 0x77 && p[9] == 0x0B) return Packing::Iec61937;
  }
  return std::nullopt;
}

class PlainSource final : public StreamSource {
 public:
  PlainSource(RandomAccessInput& in, const Container& c)
      : in_(in), pos_(c.dataStart), end_(c.dataEnd),
        swapped_(c.packing == Packing::ByteSwapped),
        // The byte before the first swapped word passes through alone.
        unpairedLead_(swapped_ && c.swapPhase == 1) {
    addAnchor(0, c.dataStart);
  }

  std::size_t fill(std::uint8_t* dst, std::size_t cap) override {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(cap, end_ - pos_));
    if (unpairedLead_ && want > 0) {
      unpairedLead_ = false;
      const std::size_t got = in_.readAt(pos_, dst, 1);
      pos_ += got;
      return got;
    }
    if (swapped_ && want > 1) want &= ~std::size_t{1};
    const std::size_t got = in_.readAt(pos_, dst, want);
    pos_ += got;
    if (swapped_) swapPairs(dst, got);
    return got;
  }

 private:
  RandomAccessInput& in_;
  std::uint64_t pos_;
  std::uint64_t end_;
  bool swapped_;
  bool unpairedLead_;
};

// Concatenates the payloads of AC-3 and E-AC-3 bursts, swapped back to stream byte order.
// Payloads are taken in whole 16-bit words; frames always are.
class IecSource final : public StreamSource {
 public:
  IecSource(RandomAccessInput& in, const Container& c)
      : in_(in), end_(c.dataEnd),
        buf_(static_cast<std::size_t>(std::min<std::uint64_t>(kBufferBytes, c.dataEnd - c.dataStart + 16))),
        bufFileOffset_(c.dataStart) {}

  std::size_t fill(std::uint8_t* dst, std::size_t cap) override {
    std::size_t produced = 0;
    while (cap - produced >= 2) {
      if (payloadLeft_ == 0 && !nextBurst()) break;
      const std::size_t want = std::min(payloadLeft_, cap - produced) & ~std::size_t{1};
      const std::size_t take = std::min(want, ensure(want)) & ~std::size_t{1};
      if (take == 0) {
        payloadLeft_ = 0;  // cut off by the end of the data
        break;
      }
      std::memcpy(dst + produced, buf_.data() + bufPos_, take);
      swapPairs(dst + produced, take);
      bufPos_ += take;
      produced += take;
      streamPos_ += take;
      payloadLeft_ -= take;
    }
    return produced;
  }

 private:
  static constexpr std::size_t kBufferBytes = 256 * 1024;

  // Makes at least n bytes (or what is left) available from bufPos_; returns how many are.
  std::size_t ensure(std::size_t n) {
    if (bufEnd_ - bufPos_ < n) {
      std::memmove(buf_.data(), buf_.data() + bufPos_, bufEnd_ - bufPos_);
      bufEnd_ -= bufPos_;
      bufFileOffset_ += bufPos_;
      bufPos_ = 0;
      const std::uint64_t fileEnd = bufFileOffset_ + bufEnd_;
      const std::size_t room = static_cast<std::size_t>(
          std::min<std::uint64_t>(buf_.size() - bufEnd_, end_ - std::min(end_, fileEnd)));
      bufEnd_ += in_.readAt(fileEnd, buf_.data() + bufEnd_, room);
    }
    return bufEnd_ - bufPos_;
  }

  bool nextBurst() {
    for (;;) {
      if (ensure(kIecPreambleBytes) < kIecPreambleBytes) return false;
      const std::uint8_t* start = buf_.data() + bufPos_;
      const std::uint8_t* found = nullptr;
      for (const std::uint8_t* p = start; p + kIecPreambleBytes <= buf_.data() + bufEnd_; ++p) {
        p = static_cast<const std::uint8_t*>(
            std::memchr(p, 0x72, static_cast<std::size_t>(buf_.data() + bufEnd_ - p)));
        if (!p || p + kIecPreambleBytes > buf_.data() + bufEnd_) break;
        if (isIecPreamble(p)) {
          found = p;
          break;
        }
      }
      if (!found) {
        // Keep the tail that could hold the start of a preamble.
        bufPos_ = bufEnd_ - (kIecPreambleBytes - 1);
        if (ensure(kIecPreambleBytes) < kIecPreambleBytes) return false;
        continue;
      }
      bufPos_ = static_cast<std::size_t>(found - buf_.data());
      const std::size_t payload = iecPayloadBytes(le16(found + 4), le16(found + 6));
      bufPos_ += kIecPreambleBytes;
      if (payload == 0) continue;
      payloadLeft_ = (payload + 1) & ~std::size_t{1};
      addAnchor(streamPos_, bufFileOffset_ + bufPos_);
      return true;
    }
  }

  RandomAccessInput& in_;
  std::uint64_t end_;
  std::vector<std::uint8_t> buf_;
  std::uint64_t bufFileOffset_;
  std::size_t bufPos_ = 0;
  std::size_t bufEnd_ = 0;
  std::uint64_t streamPos_ = 0;
  std::size_t payloadLeft_ = 0;
};

}  // namespace

FileInput::FileInput(int fd) : fd_(fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) throw IoError(std::string("cannot read input: ") + std::strerror(errno));
  size_ = static_cast<std::uint64_t>(st.st_size);
}

std::size_t FileInput::readAt(std::uint64_t offset, std::uint8_t* dst, std::size_t len) {
  std::size_t done = 0;
  while (done < len) {
    const ssize_t n = pread(fd_, dst + done, len - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IoError(std::string("cannot read input: ") + std::strerror(errno));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::size_t MemoryInput::readAt(std::uint64_t offset, std::uint8_t* dst, std::size_t len) {
  if (offset >= size_) return 0;
  const std::size_t n = std::min<std::size_t>(len, size_ - static_cast<std::size_t>(offset));
  std::memcpy(dst, data_ + offset, n);
  return n;
}

std::string Container::describe() const {
  std::string s;
  if (wavFormatTag != 0) {
    char tag[40];
    std::snprintf(tag, sizeof tag, "WAV file (format tag 0x%04X), ", wavFormatTag);
    s = tag;
  }
  switch (packing) {
    case Packing::Raw: s += "AC-3 stream"; break;
    case Packing::ByteSwapped: s += "byte-swapped AC-3 stream"; break;
    case Packing::Iec61937: s += "AC-3 in IEC 61937 bursts"; break;
  }
  return s;
}

Container probeContainer(RandomAccessInput& in) {
  Container c;
  c.dataEnd = in.size();
  if (const auto wav = readWavLayout(in)) {
    c.wavFormatTag = wav->tag;
    c.dataStart = wav->dataStart;
    c.dataEnd = wav->dataEnd;
  }
  if (const auto first = scanWindows(in, c.dataStart, c.dataEnd, matchStart)) {
    c.packing = first->second;
    c.swapPhase = static_cast<unsigned>((first->first - c.dataStart) & 1);
  } else if (c.wavFormatTag == kTagPcm || c.wavFormatTag == 0x0092) {
    c.packing = Packing::Iec61937;
  }
  return c;
}

std::uint64_t StreamSource::fileOffset(std::uint64_t streamPos) const {
  for (auto it = anchors_.rbegin(); it != anchors_.rend(); ++it) {
    if (it->streamPos <= streamPos) return it->fileOffset + (streamPos - it->streamPos);
  }
  return anchors_.empty() ? streamPos : anchors_.front().fileOffset;
}

void StreamSource::release(std::uint64_t streamPos) {
  while (anchors_.size() > 1 && anchors_[1].streamPos <= streamPos) anchors_.pop_front();
}

void StreamSource::addAnchor(std::uint64_t streamPos, std::uint64_t fileOffset) {
  anchors_.push_back({streamPos, fileOffset});
}

std::unique_ptr<StreamSource> openStream(RandomAccessInput& in, const Container& container) {
  if (container.packing == Packing::Iec61937) return std::make_unique<IecSource>(in, container);
  return std::make_unique<PlainSource>(in, container);
}

}  // namespace tolvek
