// Where the bytes come from, and how a container is peeled off to reach the AC-3 stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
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
};

class FileInput final : public RandomAccessInput {
 public:
  explicit FileInput(int fd);  // borrowed; the caller closes it
  std::size_t readAt(std::uint64_t offset, std::uint8_t* dst, std::size_t len) override;
  std::uint64_t size() const override { return size_; }

 private:
  int fd_;
  std::uint64_t size_;
};

class MemoryInput final : public RandomAccessInput {
 public:
  MemoryInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t readAt(std::uint64_t offset, std::uint8_t* dst, std::size_t len) override;
  std::uint64_t size() const override { return size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

enum class Packing { Raw, ByteSwapped, Iec61937 };

struct Container {
  Packing packing = Packing::Raw;
  std::uint16_t wavFormatTag = 0;  // 0 when the input is not a WAV file
  std::uint64_t dataStart = 0;     // the WAV data chunk, or the whole file
  std::uint64_t dataEnd = 0;
  unsigned swapPhase = 0;  // byte-swapped: offset parity of the first swapped word

  std::string describe() const;
};

// Reads the WAV header if there is one and looks at the data for the first stream that checks
// out: plain, byte-swapped or in IEC 61937 bursts. Raw when nothing is recognised.
Container probeContainer(RandomAccessInput& in);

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

 protected:
  // From streamPos on, stream bytes sit at consecutive file offsets from fileOffset.
  void addAnchor(std::uint64_t streamPos, std::uint64_t fileOffset);

 private:
  struct Anchor {
    std::uint64_t streamPos;
    std::uint64_t fileOffset;
  };
  std::deque<Anchor> anchors_;
};

std::unique_ptr<StreamSource> openStream(RandomAccessInput& in, const Container& container);

}  // namespace tolvek
