// Where the bytes come from: a file or memory, read at any position.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvek {

// Positional reads, so that the probe and the stream can share one input without seeking.
// Every reader copies what it walks into a small buffer of its own, which stays in the CPU's
// cache while the kernel streams the file into it: a file and bytes in memory (the fuzz
// target's) go through the same code.
class RandomAccessInput {
 public:
  virtual ~RandomAccessInput() = default;
  // Up to len bytes at offset; fewer only at the end. Throws IoError on a read error.
  virtual std::size_t readAt(std::uint64_t offset, std::uint8_t* dst, std::size_t len) = 0;
  virtual std::uint64_t size() const = 0;
  // The probe reads the start of the input, and the readers read it again after it. A file
  // can be read anywhere, any time; a stream keeps what is read between beginProbe and
  // endProbe, so the probe must not walk further into it than probeLimit.
  virtual std::uint64_t probeLimit() const { return size(); }
  virtual void beginProbe() {}
  virtual void endProbe() {}
};

// A file, read with pread: no mapping, so a file cut short while it is read is an error
// with a message, not SIGBUS. The size is the one it had when opened.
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

}  // namespace tolvek
