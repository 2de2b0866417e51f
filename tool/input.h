// Where the bytes come from, and how a container is peeled off to reach the AC-3 stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvek {

// Positional reads, so that the probe and the stream can share one input without seeking.
class RandomAccessInput {
 public:
  virtual ~RandomAccessInput() = default;
  // Up to len bytes at offset; fewer only at the end. Throws IoError on a read error.
  virtual std::size_t readAt(std::uint64_t offset, std::uint8_t* dst, std::size_t len) = 0;
  virtual std::uint64_t size() const = 0;
  // The len bytes at offset (fewer only at the end) in place, valid until the next view: no
  // copy for readers that walk a large file. Null when the input cannot show them so.
  virtual const std::uint8_t* view(std::uint64_t offset, std::size_t len);
};

class FileInput final : public RandomAccessInput {
 public:
  explicit FileInput(int fd);  // borrowed; the caller closes it
  ~FileInput() override;
  FileInput(const FileInput&) = delete;
  FileInput& operator=(const FileInput&) = delete;
  std::size_t readAt(std::uint64_t offset, std::uint8_t* dst, std::size_t len) override;
  std::uint64_t size() const override { return size_; }
  // A mapping of the file, one window at a time, so that memory stays small whatever the size.
  const std::uint8_t* view(std::uint64_t offset, std::size_t len) override;

 private:
  void unmap();

  int fd_;
  std::uint64_t size_;
  bool mappable_;
  void* map_ = nullptr;
  std::size_t mapBytes_ = 0;
};

class MemoryInput final : public RandomAccessInput {
 public:
  MemoryInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t readAt(std::uint64_t offset, std::uint8_t* dst, std::size_t len) override;
  std::uint64_t size() const override { return size_; }
  const std::uint8_t* view(std::uint64_t offset, std::size_t) override {
    return offset <= size_ ? data_ + offset : nullptr;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

enum class Packing { Raw, ByteSwapped, Iec61937, Transport, Program };

// An AC-3 or E-AC-3 stream that a transport or program stream carries.
struct AudioStream {
  // Transport: the PID. Program: the private stream 1 substream (0x80-0x87), or the PES
  // stream id when the payload is the bare stream.
  unsigned id = 0;
  bool eac3 = false;
  unsigned program = 0;  // transport: the program number; 0 when found without a PMT

  std::string describe(Packing packing) const;
};

// Which audio stream to repair: the index-th found (from 1), or the one with this id.
struct StreamChoice {
  unsigned index = 1;
  std::optional<unsigned> id;
};

struct Container {
  Packing packing = Packing::Raw;
  std::uint16_t wavFormatTag = 0;  // 0 when the input is not a WAV file
  std::uint64_t dataStart = 0;     // the WAV data chunk, the first packet, or the whole file
  std::uint64_t dataEnd = 0;
  unsigned swapPhase = 0;  // byte-swapped: offset parity of the first swapped word
  unsigned packetSize = 0;  // transport: 188, 192 (time code first) or 204 (parity after)
  std::vector<AudioStream> streams;  // transport and program streams, in the order found
  std::size_t chosen = 0;            // the one to repair
  std::optional<std::uint64_t> firstVideoPts;  // 90 kHz; when the capture holds video

  std::string describe() const;
};

// Reads the WAV header if there is one, then recognises a transport or program stream by its
// content, or looks at the data for the first stream that checks out: plain, byte-swapped or
// in IEC 61937 bursts. Raw when nothing is recognised. Throws IoError when a transport or
// program stream holds no AC-3, or the choice names no stream in it.
Container probeContainer(RandomAccessInput& in, const StreamChoice& choice = {});

// What a container's timestamps and packet counters told about the stream at a position.
struct StreamMark {
  enum class Kind { PacketsLost, Splice, BadTimestamp, Repeated };
  Kind kind = Kind::PacketsLost;
  std::uint64_t streamPos = 0;
  std::uint64_t fileOffset = 0;
  unsigned packets = 0;    // PacketsLost: how many; 0 when the container cannot tell
  std::int64_t ticks = 0;  // Splice: the jump; BadTimestamp: how far off; Repeated: how much left out
  bool flagged = false;    // Splice: the container flagged the discontinuity
};

// The timestamps of a whole stream, once it has been read.
struct TimestampSummary {
  std::uint64_t spanTicks = 0;  // from the first timestamp to the end, splices left out
  std::optional<std::uint64_t> lostPackets;  // none without packet counters
};

// The AC-3 stream with its container removed, in sequential reads.
class StreamSource {
 public:
  virtual ~StreamSource() = default;
  // Fills up to cap bytes; 0 means the end.
  virtual std::size_t fill(std::uint8_t* dst, std::size_t cap) = 0;
  // Input file offset of a stream position not older than the last release().
  std::uint64_t fileOffset(std::uint64_t streamPos) const;
  // Positions before streamPos will not be asked for again.
  void release(std::uint64_t streamPos);
  // The oldest mark at or before streamPos, taken off the queue.
  std::optional<StreamMark> takeMark(std::uint64_t streamPos);
  // Where the stream's timestamps put a stream position against the first video frame, in
  // ticks of kTicksPerSecond (negative: before it); nullopt without timestamps or video.
  virtual std::optional<std::int64_t> againstVideo(std::uint64_t streamPos) const;
  virtual std::optional<TimestampSummary> timestamps() const;

 protected:
  // From streamPos on, stream bytes sit at consecutive file offsets from fileOffset.
  void addAnchor(std::uint64_t streamPos, std::uint64_t fileOffset);
  void addMark(const StreamMark& mark);

 private:
  struct Anchor {
    std::uint64_t streamPos;
    std::uint64_t fileOffset;
  };
  std::deque<Anchor> anchors_;
  std::deque<StreamMark> marks_;
};

std::unique_ptr<StreamSource> openStream(RandomAccessInput& in, const Container& container);

}  // namespace tolvek
