/*
 * Finds out what an input holds and leads to the audio stream inside it. The probe tries a WAV
 * header, a transport stream and a program stream in turn, then scans the data for a first frame
 * or burst; the Container it fills in tells openStream which reader to make. A stream source keeps
 * two queues in stream order: anchors, which turn stream positions into file offsets, and marks,
 * which wait until the stream reaches them. FileInput reads by offset, so it never moves the
 * descriptor's file position.
 */
#include "input.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "containers/readers.h"
#include "errors.h"
#include "frame.h"

namespace tolvek {
namespace {

// A WAV file with either tag is taken for IEC 61937 bursts even when the scan finds no start in
// it.
constexpr std::uint16_t kTagPcm = 0x0001;
constexpr std::uint16_t kTagIec61937 = 0x0092;
// How far into the data the probe looks for a first frame or burst.
constexpr std::uint64_t kProbeLimit = 16u << 20;
// Marks that no frame has taken yet, beyond which the oldest are let go (long junk).
constexpr std::size_t kMaxMarks = 4096;

// Reads data in overlapping windows and reports the first position where fn says yes.
template <typename Match>
std::optional<std::pair<std::uint64_t, Packing>> scanWindows(RandomAccessInput& in,
                                                             std::uint64_t start, std::uint64_t end,
                                                             Match match) {
  constexpr std::size_t kWindow = 256 * 1024;
  // Each window is read this much past its own end, so that a frame starting near the end can
  // still be checked against the bytes that follow it.
  constexpr std::size_t kOverlap = kMaxFrameBytes + 2 * kHeaderBytes;
  std::vector<std::uint8_t> buf(
      static_cast<std::size_t>(std::min<std::uint64_t>(kWindow + kOverlap, end - start)));
  // The limit bounds where a window may start, not what is read: the last one may run past it, up
  // to end.
  const std::uint64_t limit = std::min(end, start + kProbeLimit);
  for (std::uint64_t pos = start; pos < limit; pos += kWindow) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), end - pos));
    const std::size_t got = in.readAt(pos, buf.data(), want);
    const std::size_t scanEnd = std::min<std::size_t>(got, kWindow);
    // Stops one byte short, because match looks at two bytes before it checks how many there are.
    for (std::size_t i = 0; i + 1 < scanEnd; ++i) {
      if (auto packing = match(buf.data() + i, got - i)) return std::make_pair(pos + i, *packing);
    }
    if (got < want) break;
  }
  return std::nullopt;
}

// The two sync bytes alone turn up by chance in other data, so they count only when confirmedFrame
// agrees. A failed confirmation ends the test here; the other packings are not tried at that
// position.
std::optional<Packing> matchStart(const std::uint8_t* p, std::size_t avail) {
  if (p[0] == 0x0B && p[1] == 0x77) {
    if (confirmedFrame(p, avail)) return Packing::Raw;
  } else if (startsByteSwappedStream(p, avail)) {
    return Packing::ByteSwapped;
  } else if (startsIecBurst(p, avail)) {
    return Packing::Iec61937;
  }
  return std::nullopt;
}

// Sets chosen to a valid index or throws, which Container::describe relies on when it indexes
// streams. An id takes precedence over the index, and the first stream with that id wins.
void choose(Container& c, const StreamChoice& choice) {
  if (c.streams.empty()) {
    throw IoError(c.packing == Packing::Transport
                      ? "a transport stream without AC-3 or E-AC-3 audio; nothing to repair"
                      : "a program stream without AC-3 audio; nothing to repair");
  }
  const std::string count = std::to_string(c.streams.size()) +
                            (c.streams.size() == 1 ? " audio stream" : " audio streams");
  if (choice.id) {
    for (std::size_t i = 0; i < c.streams.size(); ++i) {
      if (c.streams[i].id == *choice.id) {
        c.chosen = i;
        return;
      }
    }
    char id[16];
    std::snprintf(id, sizeof id, "0x%X", *choice.id);
    throw IoError(std::string("no audio stream with id ") + id + " (the input has " + count + ")");
  }
  if (choice.index < 1 || choice.index > c.streams.size())
    throw IoError("no audio stream " + std::to_string(choice.index) + " (the input has " + count + ")");
  // The index counts from 1, so 2 picks streams[1]; 0 was refused above.
  c.chosen = choice.index - 1;
}

}  // namespace

FileInput::FileInput(int fd) : fd_(fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) throw IoError(std::string("cannot read input: ") + std::strerror(errno));
  // The size is taken once, here; view measures its windows against it.
  size_ = static_cast<std::uint64_t>(st.st_size);
  mappable_ = S_ISREG(st.st_mode);
}

FileInput::~FileInput() { unmap(); }

void FileInput::unmap() {
  if (map_) munmap(map_, mapBytes_);
  map_ = nullptr;
}

const std::uint8_t* RandomAccessInput::view(std::uint64_t, std::size_t) { return nullptr; }

// Drops the previous window first, so only one is mapped at a time and earlier pointers become
// invalid.
const std::uint8_t* FileInput::view(std::uint64_t offset, std::size_t len) {
  unmap();
  if (!mappable_ || offset >= size_) return nullptr;
  const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  // mmap takes only page-aligned offsets, so the window starts at the page boundary below. With
  // 4096-byte pages, offset 10000 maps from 8192, and the pointer returned is 1808 bytes in.
  const std::uint64_t start = offset / page * page;
  mapBytes_ = static_cast<std::size_t>(std::min<std::uint64_t>(offset - start + len, size_ - start));
  void* m = mmap(nullptr, mapBytes_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd_, static_cast<off_t>(start));
  if (m == MAP_FAILED) {
    // One refusal settles it: later calls return null at once and do not try to map again.
    mappable_ = false;
    return nullptr;
  }
  map_ = m;
  return static_cast<const std::uint8_t*>(map_) + (offset - start);
}

std::size_t FileInput::readAt(std::uint64_t offset, std::uint8_t* dst, std::size_t len) {
  std::size_t done = 0;
  // pread may return less than asked before the end, so it is repeated until len bytes are in or
  // it returns 0.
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
  // Checked before the subtraction below, which would wrap round for an offset past the end.
  if (offset >= size_) return 0;
  const std::size_t n = std::min<std::size_t>(len, size_ - static_cast<std::size_t>(offset));
  std::memcpy(dst, data_ + offset, n);
  return n;
}

// For a transport stream the result reads like "PID 0x1100 (4352), AC-3, program 1".
std::string AudioStream::describe(Packing packing) const {
  char text[80];
  const char* codec = eac3 ? "E-AC-3" : "AC-3";
  if (packing == Packing::Transport) {
    std::snprintf(text, sizeof text, "PID 0x%04X (%u), %s", id, id, codec);
    std::string s = text;
    return s + (program ? ", program " + std::to_string(program) : ", found without a PMT");
  }
  if (id >= 0x80 && id <= 0x87) {
    std::snprintf(text, sizeof text, "%s substream 0x%02X of private stream 1", codec, id);
  } else {
    std::snprintf(text, sizeof text, "%s in PES packets of stream 0x%02X", codec, id);
  }
  return text;
}

std::string Container::describe() const {
  std::string s;
  if (packing == Packing::Transport) {
    s = "MPEG transport stream, " + std::to_string(packetSize) + "-byte packets";
    if (packetSize == 192) s += " with time codes (M2TS)";
    if (packetSize == 204) s += " with parity";
    return s + "; audio " + streams[chosen].describe(packing);
  }
  if (packing == Packing::Program) return "MPEG program stream; audio " + streams[chosen].describe(packing);
  if (wavFormatTag != 0) {
    char tag[40];
    std::snprintf(tag, sizeof tag, "WAV file (format tag 0x%04X), ", wavFormatTag);
    s = tag;
  }
  switch (packing) {
    case Packing::Raw: s += "AC-3 stream"; break;
    case Packing::ByteSwapped: s += "byte-swapped AC-3 stream"; break;
    case Packing::Iec61937: s += "AC-3 in IEC 61937 bursts"; break;
    case Packing::Transport:
    case Packing::Program: break;
  }
  return s;
}

Container probeContainer(RandomAccessInput& in, const StreamChoice& choice) {
  Container c;
  c.dataEnd = in.size();
  // A WAV header settles the container: its data chunk is scanned for frames, but not probed as a
  // transport or program stream.
  if (const auto wav = readWavLayout(in)) {
    c.wavFormatTag = wav->tag;
    c.dataStart = wav->dataStart;
    c.dataEnd = wav->dataEnd;
  } else if (auto transport = probeTransport(in)) {
    choose(*transport, choice);
    return *transport;
  } else if (auto program = probeProgram(in)) {
    choose(*program, choice);
    return *program;
  }
  if (const auto first = scanWindows(in, c.dataStart, c.dataEnd, matchStart)) {
    c.packing = first->second;
    // Parity counts from the start of the data, not of the file: data at 44 and a first match at
    // 47 give phase 1.
    c.swapPhase = static_cast<unsigned>((first->first - c.dataStart) & 1);
  } else if (c.wavFormatTag == kTagPcm || c.wavFormatTag == kTagIec61937) {
    c.packing = Packing::Iec61937;
  }
  return c;
}

// Takes the last anchor at or before the position and counts on from it. With anchors 0 to 100 and
// 184 to 288, position 200 gives 288 + 16 = 304. A position before the first anchor gets that
// anchor's offset; without anchors, stream and file positions are the same.
std::uint64_t StreamSource::fileOffset(std::uint64_t streamPos) const {
  // A container puts an anchor at every packet: thousands may be held.
  const auto after = std::upper_bound(anchors_.begin(), anchors_.end(), streamPos,
                                      [](std::uint64_t pos, const Anchor& a) { return pos < a.streamPos; });
  if (after != anchors_.begin()) {
    const Anchor& a = *std::prev(after);
    return a.fileOffset + (streamPos - a.streamPos);
  }
  return anchors_.empty() ? streamPos : anchors_.front().fileOffset;
}

// The front anchor goes only once the next one also covers streamPos, since positions between the
// two still need it. The last anchor always stays.
void StreamSource::release(std::uint64_t streamPos) {
  while (anchors_.size() > 1 && anchors_[1].streamPos <= streamPos) anchors_.pop_front();
}

// Anchors must be added in rising stream order, as fileOffset searches them by bisection.
void StreamSource::addAnchor(std::uint64_t streamPos, std::uint64_t fileOffset) {
  anchors_.push_back({streamPos, fileOffset});
}

// Looks at the front mark only, so marks have to be queued in stream order. Call it repeatedly to
// collect all that are due.
std::optional<StreamMark> StreamSource::takeMark(std::uint64_t streamPos) {
  if (marks_.empty() || marks_.front().streamPos > streamPos) return std::nullopt;
  const StreamMark mark = marks_.front();
  marks_.pop_front();
  return mark;
}

std::optional<std::int64_t> StreamSource::againstVideo(std::uint64_t) const { return std::nullopt; }

std::optional<TimestampSummary> StreamSource::timestamps() const { return std::nullopt; }

// At the limit, the oldest mark makes room for the new one, so the queue never grows past
// kMaxMarks.
void StreamSource::addMark(const StreamMark& mark) {
  if (marks_.size() >= kMaxMarks) {
    const StreamMark dropped = marks_.front();
    marks_.pop_front();
    // Keep the count of lost packets.
    if (dropped.kind == StreamMark::Kind::PacketsLost && marks_.front().kind == StreamMark::Kind::PacketsLost)
      marks_.front().packets += dropped.packets;
  }
  marks_.push_back(mark);
}

// Raw leaves the switch for the plain reader at the end. The container should come from
// probeContainer, which has already set the chosen stream and the data range.
std::unique_ptr<StreamSource> openStream(RandomAccessInput& in, const Container& container) {
  switch (container.packing) {
    case Packing::Raw: break;
    case Packing::ByteSwapped: return openByteSwapped(in, container);
    case Packing::Iec61937: return openIec61937(in, container);
    case Packing::Transport: return openTransport(in, container);
    case Packing::Program: return openProgram(in, container);
  }
  return openRaw(in, container);
}

}  // namespace tolvek
